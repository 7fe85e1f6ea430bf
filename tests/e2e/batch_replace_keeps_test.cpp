// nublo --batch --replace keeps the old output's access: its owner and
// group, its access ACL (and gives it none it did not have), its user.*
// attributes and its mode, set-id bits too; what it cannot keep is a
// refusal, and any failure before the rename, its close too, leaves the
// old output as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "batch_fixture.h"

namespace nublo::e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* access_acl = "system.posix_acl_access";
constexpr const char* default_acl = "system.posix_acl_default";

// One entry of a POSIX ACL as the kernel keeps it in its extended
// attribute: a tag, the permission bits and, for a named user or group, the
// id.
struct AclEntry {
  std::uint16_t tag;
  std::uint16_t permissions;
  std::uint32_t id = 0xffffffff;
};
constexpr std::uint16_t owner_tag = 0x01, user_tag = 0x02, group_tag = 0x04, mask_tag = 0x10,
                        other_tag = 0x20;

// The attribute's bytes: the version (2), then each entry, little-endian,
// in the order the kernel wants them (by tag, then id).
std::string acl_bytes(const std::vector<AclEntry>& entries) {
  std::string bytes;
  const auto put = [&bytes](std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) bytes += static_cast<char>((value >> (8 * i)) & 0xff);
  };
  put(2, 4);
  for (const AclEntry& entry : entries) {
    put(entry.tag, 2);
    put(entry.permissions, 2);
    put(entry.id, 4);
  }
  return bytes;
}

// The attribute's bytes, or nothing when the file has none (ENODATA).
std::optional<std::string> attribute(const fs::path& file, const char* name) {
  std::string value(65536, '\0');
  const ssize_t size = ::getxattr(file.c_str(), name, value.data(), value.size());
  if (size < 0) {
    EXPECT_EQ(errno, ENODATA) << name << " of " << file << ": " << std::strerror(errno);
    return std::nullopt;
  }
  value.resize(static_cast<std::size_t>(size));
  return value;
}

// 0, or the errno of the setxattr.
int set_attribute(const fs::path& file, const char* name, const std::string& value) {
  return ::setxattr(file.c_str(), name, value.data(), value.size(), 0) == 0 ? 0 : errno;
}

struct stat status_of(const fs::path& file) {
  struct stat status {};
  EXPECT_EQ(::stat(file.c_str(), &status), 0) << file;
  return status;
}

class BatchReplaceKeeps : public BatchTest {
 protected:
  // The run with the preloaded library that fails the calls `failing` names.
  DetachedOptions failing_calls(const std::vector<std::string>& args,
                                const std::vector<std::pair<std::string, std::string>>& failing) {
    DetachedOptions options = batch(args);
    options.env.push_back({"LD_PRELOAD", NUBLO_PRELOAD_CALLS});
    options.env.insert(options.env.end(), failing.begin(), failing.end());
    return options;
  }
  // The names in `directory` other than `kept`: a new file left behind.
  std::set<std::string> others_in(const std::string& directory,
                                  const std::set<std::string>& kept) const {
    std::set<std::string> others;
    for (const auto& entry : fs::directory_iterator(path(directory))) {
      const std::string name = entry.path().filename().string();
      if (!kept.contains(name)) others.insert(name);
    }
    return others;
  }
};

// An output with an access ACL keeps it byte for byte, and its mode with
// it (where the group's bits are the ACL's mask): its owning group does not
// come to read it. One in a directory whose default ACL gives another user
// access gets no ACL from it. user.* attributes are kept; trusted.* ones,
// the system's, are not.
TEST_F(BatchReplaceKeeps, AnAccessListIsKeptAndNoneIsInherited) {
  write_file("in.txt", "new\r\n");
  write_file("out.txt", "old\r\n");
  ASSERT_EQ(::chmod(path("out.txt").c_str(), 0600), 0);
  const std::string acl = acl_bytes(
      {{owner_tag, 6}, {user_tag, 4, nobody.uid}, {group_tag, 0}, {mask_tag, 4}, {other_tag, 0}});
  if (const int error = set_attribute(path("out.txt"), access_acl, acl); error != 0)
    GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(error);
  const mode_t mode = status_of(path("out.txt")).st_mode & 07777;
  const bool user_attributes = set_attribute(path("out.txt"), "user.origin", "dos") == 0;
  const bool trusted_attributes =
      ::geteuid() == 0 && set_attribute(path("out.txt"), "trusted.nublo", "system") == 0;
  const BatchEnd kept = run_to_end(batch({"--replace", "in.txt", "out.txt"}));
  EXPECT_EQ(kept.status, ExitStatus::exit_code(0)) << kept.err;
  EXPECT_EQ(read_file("out.txt"), filtered("new\r\n"));
  EXPECT_EQ(attribute(path("out.txt"), access_acl), acl);
  EXPECT_EQ(status_of(path("out.txt")).st_mode & 07777, mode);
  if (user_attributes) {
    EXPECT_EQ(attribute(path("out.txt"), "user.origin"), "dos");
  }
  if (trusted_attributes) {
    EXPECT_EQ(attribute(path("out.txt"), "trusted.nublo"), std::nullopt);
  }

  fs::create_directory(path("shared"));
  write_file("shared/out.txt", "old\r\n");
  ASSERT_EQ(::chmod(path("shared/out.txt").c_str(), 0660), 0);
  ASSERT_EQ(set_attribute(path("shared"), default_acl,
                          acl_bytes({{owner_tag, 7},
                                     {user_tag, 6, nobody.uid},
                                     {group_tag, 5},
                                     {mask_tag, 7},
                                     {other_tag, 5}})),
            0);
  ASSERT_EQ(attribute(path("shared/out.txt"), access_acl), std::nullopt);
  const BatchEnd none = run_to_end(batch({"--replace", "in.txt", "shared/out.txt"}));
  EXPECT_EQ(none.status, ExitStatus::exit_code(0)) << none.err;
  EXPECT_EQ(read_file("shared/out.txt"), filtered("new\r\n"));
  EXPECT_EQ(attribute(path("shared/out.txt"), access_acl), std::nullopt);
  EXPECT_EQ(status_of(path("shared/out.txt")).st_mode & 07777, 0660u);
}

// An access ACL that cannot be set on the new file is a refusal that says
// so, the old output as it was and no new file left; a user.* attribute
// that cannot be set is left, silently. (A preloaded fsetxattr() fails.)
TEST_F(BatchReplaceKeeps, AnAccessListThatCannotBeKeptIsARefusal) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "a sanitized program refuses a preloaded library before its runtime";
#endif
  write_file("in.txt", "new\r\n");
  write_file("out.txt", "old\r\n");
  const std::string acl = acl_bytes(
      {{owner_tag, 6}, {user_tag, 4, nobody.uid}, {group_tag, 4}, {mask_tag, 4}, {other_tag, 4}});
  if (const int error = set_attribute(path("out.txt"), access_acl, acl); error != 0)
    GTEST_SKIP() << "this file system takes no ACL: " << std::strerror(error);
  const BatchEnd refused = run_to_end(failing_calls({"--replace", "--report", "in.txt", "out.txt"},
                                                    {{"NUBLO_FAIL_FSETXATTR", access_acl}}));
  EXPECT_EQ(refused.status, ExitStatus::exit_code(1));
  EXPECT_EQ(refused.err,
            "nublo: out.txt: cannot keep its access list: Operation not permitted (the output "
            "took 0 bytes)\n");
  const auto lines = parse_report(refused.out);
  ASSERT_EQ(lines.size(), 1u) << refused.out;
  EXPECT_EQ(lines[0].at("status"), "1");
  EXPECT_EQ(lines[0].at("bytes_written"), "0");
  EXPECT_EQ(read_file("out.txt"), "old\r\n");
  EXPECT_EQ(attribute(path("out.txt"), access_acl), acl);
  EXPECT_EQ(others_in(".", {"in.txt", "out.txt"}), std::set<std::string>{});

  if (set_attribute(path("out.txt"), "user.origin", "dos") != 0)
    GTEST_SKIP() << "this file system takes no user attributes";
  const BatchEnd left = run_to_end(
      failing_calls({"--replace", "in.txt", "out.txt"}, {{"NUBLO_FAIL_FSETXATTR", "user.origin"}}));
  EXPECT_EQ(left.status, ExitStatus::exit_code(0)) << left.err;
  EXPECT_EQ(left.err, "");
  EXPECT_EQ(read_file("out.txt"), filtered("new\r\n"));
  EXPECT_EQ(attribute(path("out.txt"), access_acl), acl);
  EXPECT_EQ(attribute(path("out.txt"), "user.origin"), std::nullopt);
}

// A set-user-id or set-group-id program replaced by its owner, an ordinary
// user, keeps the bit: the mode is set after the text is written, whose
// writes would clear it.
TEST_F(BatchReplaceKeeps, ASetIdOutputKeepsItsBitsForItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "making another user's file takes root";
  fs::create_directory(path("own"));
  ASSERT_EQ(::chown(path("own").c_str(), nobody.uid, nobody.gid), 0);
  write_file("in.txt", "new\r\n");
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06711}}) {
    std::ostringstream octal;
    octal << std::oct << mode;
    SCOPED_TRACE(octal.str());
    write_file("own/tool", "old\r\n");
    ASSERT_EQ(::chown(path("own/tool").c_str(), nobody.uid, nobody.gid), 0);
    ASSERT_EQ(::chmod(path("own/tool").c_str(), mode), 0);
    DetachedOptions options = batch({"--replace", "in.txt", "own/tool"});
    options.argv[0] = reachable_binary().string();
    options.run_as = nobody;
    const BatchEnd ended = run_to_end(options);
    EXPECT_EQ(ended.status, ExitStatus::exit_code(0)) << ended.err;
    EXPECT_EQ(read_file("own/tool"), filtered("new\r\n"));
    const struct stat status = status_of(path("own/tool"));
    EXPECT_EQ(status.st_mode & 07777, mode);
    EXPECT_EQ(status.st_uid, nobody.uid);
    EXPECT_EQ(status.st_gid, nobody.gid);
  }
}

// A close of the new file that fails comes before the rename: the old
// output stays as it was, no new file is left, and the line says the
// output took nothing. A flush of the directory that fails comes after it:
// the output holds the new text, the copy's report says so, and the line
// names the directory. (A preloaded library fails the calls.)
TEST_F(BatchReplaceKeeps, AFailureBeforeTheRenameLeavesTheOldOutputOneAfterItIsSaidAsItIs) {
#if NUBLO_SLOW_BUILD
  GTEST_SKIP() << "a sanitized program refuses a preloaded library before its runtime";
#endif
  fs::create_directory(path("sub"));
  const std::string input = text_input(100000);
  write_file("in.txt", input);
  write_file("sub/out.txt", "old\r\n");
  const BatchEnd closed =
      run_to_end(failing_calls({"--replace", "--report", "in.txt", "sub/out.txt"},
                               {{"NUBLO_FAIL_CLOSE", path("sub").string() + "/"}}));
  EXPECT_EQ(closed.status, ExitStatus::exit_code(1));
  EXPECT_EQ(closed.err, "nublo: sub/out.txt: Input/output error (the output took 0 bytes)\n");
  auto lines = parse_report(closed.out);
  ASSERT_EQ(lines.size(), 1u) << closed.out;
  EXPECT_EQ(lines[0].at("status"), "1");
  EXPECT_EQ(lines[0].at("bytes_written"), "0");
  EXPECT_TRUE(same_bytes(read_file("sub/out.txt"), "old\r\n"));
  EXPECT_EQ(others_in("sub", {"out.txt"}), std::set<std::string>{});

  const BatchEnd flushed =
      run_to_end(failing_calls({"--replace", "--report", "in.txt", "sub/out.txt"},
                               {{"NUBLO_FAIL_FSYNC", path("sub").string()}}));
  EXPECT_EQ(flushed.status, ExitStatus::exit_code(1));
  EXPECT_EQ(flushed.err, "nublo: sub: Input/output error\n");
  lines = parse_report(flushed.out);
  ASSERT_EQ(lines.size(), 1u) << flushed.out;
  EXPECT_EQ(lines[0], expected_report("in.txt", "sub/out.txt", input));
  EXPECT_TRUE(same_bytes(read_file("sub/out.txt"), filtered(input)));
  EXPECT_EQ(others_in("sub", {"out.txt"}), std::set<std::string>{});
}

}  // namespace
}  // namespace nublo::e2e
