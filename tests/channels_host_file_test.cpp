// Names on the host: components found without regard to case, the exact
// spelling first, new files in lower case, the null device, other drives,
// the device words, the same file refused for appending, and locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "channels/channel_table.h"
#include "channels/host_path.h"
#include "channels_test_support.h"

namespace nublo {
namespace {

using testing::failure_of;
using testing::file_exists;
using testing::read_file;
using testing::write_file;

// Works in a fresh directory, which is the working directory meanwhile.
class HostFileTest : public ::testing::Test {
 protected:
  HostFileTest() : old_directory_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir_.path());
  }
  ~HostFileTest() override { std::filesystem::current_path(old_directory_); }

  std::string path(const std::string& name) const { return dir_.file(name); }
  std::set<std::string> entries(const std::string& sub = "") const {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.file(sub))) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  testing::TempDir dir_;
  std::filesystem::path old_directory_;
};

TEST_F(HostFileTest, ComponentsAreFoundWithoutRegardToCase) {
  std::filesystem::create_directory(path("sub"));
  write_file(path("sub/in.txt"), "input");
  write_file(path("Out.Txt"), "old");
  ChannelTable table;
  table.open_bytes(R"(SUB\IN.TXT)", 1);
  EXPECT_EQ(table.read_bytes(10, 1), "input");
  table.open_append("OUT.TXT", 2);
  table.write_text(2, "+new");
  table.close_all();
  EXPECT_EQ(read_file(path("Out.Txt")), "old+new");
  EXPECT_EQ(entries(), (std::set<std::string>{"sub", "Out.Txt"}));
  EXPECT_EQ(entries("sub"), (std::set<std::string>{"in.txt"}));
}

TEST_F(HostFileTest, RelativeNamesStartInTheWorkingDirectory) {
  std::filesystem::create_directory(path("sub"));
  write_file(path("in.txt"), "up here");
  std::filesystem::current_path(path("sub"));
  ChannelTable table;
  table.open_bytes(R"(..\IN.TXT)", 1);
  EXPECT_EQ(table.read_bytes(20, 1), "up here");
  table.open_append("c:out.txt", 2);
  table.close_all();
  EXPECT_TRUE(file_exists(path("sub/out.txt")));
}

TEST_F(HostFileTest, AWorkingDirectoryThatNoTypedNameCouldHoldStillServes) {
  const std::string odd = path(".Odd dir+v1.2.3");
  std::filesystem::create_directory(odd);
  write_file(odd + "/in.txt", "x");
  std::filesystem::current_path(odd);
  ChannelTable table;
  table.open_bytes("in.txt", 1);
  EXPECT_EQ(table.read_bytes(5, 1), "x");
  table.open_append("OUT", 2);
  table.close_all();
  EXPECT_TRUE(file_exists(odd + "/out"));
}

TEST_F(HostFileTest, AnExactSpellingWinsAndSeveralOthersAreRefused) {
  write_file(path("Data.txt"), "mixed");
  write_file(path("DATA.TXT"), "upper");
  std::filesystem::create_directory(path("Sub"));
  std::filesystem::create_directory(path("SUB"));
  ChannelTable table;
  table.open_bytes("DATA.TXT", 1);
  EXPECT_EQ(table.read_bytes(10, 1), "upper");
  table.open_bytes("Data.txt", 3);
  EXPECT_EQ(table.read_bytes(10, 3), "mixed");
  table.close_all();
  for (const std::string name : {"data.txt", R"(sub\x.txt)", "data.TXT"}) {
    EXPECT_EQ(failure_of([&] { table.open_bytes(name, 4); }), 75) << name;
    EXPECT_EQ(failure_of([&] { table.open_append(name, 5); }), 75) << name;
  }
  EXPECT_EQ(entries(), (std::set<std::string>{"Data.txt", "DATA.TXT", "Sub", "SUB"}));
}

TEST_F(HostFileTest, ANewFileIsCreatedInLowerCaseFromTheNameAsTyped) {
  write_file(path("abcdefgh.ijk"), "short form");
  write_file(path("y.tex"), "short extension");
  ChannelTable table;
  table.open_append("NEW.TXT", 2);
  table.open_bytes("Fresh.Dat", 1);
  table.open_append("ABCDEFGHIJKL", 3);  // canonical ABCDEFGH.IJK
  table.write_text(3, "long");
  table.open_bytes("Y.TEXT", 4);  // canonical Y.TEX
  EXPECT_EQ(table.read_bytes(1, 4), "");
  table.close_all();
  EXPECT_EQ(entries(), (std::set<std::string>{"new.txt", "fresh.dat", "abcdefghijkl",
                                              "abcdefgh.ijk", "y.text", "y.tex"}));
  EXPECT_EQ(read_file(path("abcdefghijkl")), "long");
  EXPECT_EQ(read_file(path("abcdefgh.ijk")), "short form");
  EXPECT_EQ(read_file(path("y.tex")), "short extension");
}

// In a UTF-8 locale a name's code page 437 bytes are spelled in UTF-8 on the
// host: 130 is e acute (c3 a9), 144 E acute (c3 89), 233 theta (ce 98).
TEST_F(HostFileTest, NamesAreSpelledInUtf8InAUtf8Locale) {
  std::filesystem::create_directory(
      path("donn\xc3\xa9"
           "es"));
  write_file(path("donn\xc3\xa9"
                  "es/caf\xc3\xa9.txt"),
             "coffee");
  ChannelTable table(LocaleEncoding::utf8);
  table.open_bytes(
      "donn\x82"
      "es\\caf\x82.txt",
      1);  // as typed
  EXPECT_EQ(table.read_bytes(10, 1), "coffee");
  table.open_bytes(
      "DONN\x82"
      "ES\\CAF\x82.TXT",
      2);  // from the command line
  EXPECT_EQ(table.read_bytes(10, 2), "coffee");
  // Only A to Z match their lower case: E acute does not find e acute.
  table.open_bytes(
      "DONN\x82"
      "ES\\CAF\x90.TXT",
      3);
  // A new file gets its name in UTF-8, A to Z in lower case.
  table.open_append("R\x82SUM\x82.TXT", 4);
  table.close_all();
  EXPECT_EQ(entries("donn\xc3\xa9"
                    "es"),
            (std::set<std::string>{"caf\xc3\xa9.txt", "caf\xc3\x89.txt"}));
  EXPECT_EQ(entries(), (std::set<std::string>{"donn\xc3\xa9"
                                              "es",
                                              "r\xc3\xa9sum\xc3\xa9.txt"}));
  EXPECT_EQ(failure_of([&] { table.open_bytes("\x90T\x82\\X.TXT", 1); }), 76);  // no such directory
}

// A host name that is no UTF-8 is found by its own bytes, after the UTF-8
// spelling and only for a name whose bytes are no UTF-8 either; bytes that
// are UTF-8 never stand for themselves.
TEST_F(HostFileTest, AHostNameThatIsNoUtf8IsFoundByItsBytes) {
  write_file(path("caf\xe9.txt"), "latin");
  write_file(path("caf\xc3\xa9.txt"), "coffee");
  ChannelTable table(LocaleEncoding::utf8);
  table.open_bytes("CAF\xe9.TXT", 1);
  EXPECT_EQ(table.read_bytes(10, 1), "latin");
  // The code page 437 bytes c3 a9 are two line-drawing glyphs, not e acute.
  table.open_bytes("caf\xc3\xa9.txt", 2);
  EXPECT_EQ(table.read_bytes(10, 2), "");
  table.close_all();
  EXPECT_EQ(entries(), (std::set<std::string>{"caf\xe9.txt", "caf\xc3\xa9.txt",
                                              "caf\xe2\x94\x9c\xe2\x8c\x90.txt"}));
  // Where the UTF-8 spelling of theta exists too, it wins.
  write_file(path("caf\xce\x98.txt"), "theta");
  table.open_bytes("caf\xe9.txt", 1);
  EXPECT_EQ(table.read_bytes(10, 1), "theta");
  table.close_all();
}

TEST_F(HostFileTest, TwoHostNamesThatDifferOnlyInAsciiCaseAreRefusedInUtf8) {
  write_file(path("Caf\xc3\xa9.txt"), "one");
  write_file(path("caf\xc3\xa9.txt"), "two");
  ChannelTable table(LocaleEncoding::utf8);
  EXPECT_EQ(failure_of([&] { table.open_bytes("CAF\x82.TXT", 1); }), 75);
  table.open_bytes("Caf\x82.txt", 1);  // exactly spelled
  EXPECT_EQ(table.read_bytes(10, 1), "one");
}

// The C locale hands the host a name's bytes as they are.
TEST_F(HostFileTest, NamesPassAsTheirBytesInTheCLocale) {
  write_file(path("caf\xc3\xa9.txt"), "coffee");
  ChannelTable table(LocaleEncoding::bytes);
  table.open_bytes("CAF\xc3\xa9.TXT", 1);
  EXPECT_EQ(table.read_bytes(10, 1), "coffee");
  table.open_append("caf\x82.txt", 2);
  table.close_all();
  EXPECT_EQ(entries(), (std::set<std::string>{"caf\xc3\xa9.txt", "caf\x82.txt"}));
}

// The working directory is read in the locale's encoding, so that a name
// given with it and one given without it are one canonical name.
TEST(HostDriveContext, TheWorkingDirectoryIsReadInTheLocalesEncoding) {
  const std::vector<std::string> host = {"tmp", "caf\xc3\xa9", "caf\xe9", "\xe2\x82\xac"};
  const DriveContext utf8 = host_drive_context(host, LocaleEncoding::utf8);
  EXPECT_EQ(utf8.current_directories.at('C'),
            (std::vector<std::string>{"TMP", "CAF\x82", "CAF\xe9", "\x1a"}));
  EXPECT_EQ(resolve_file_name("..\\..\\..\\caf\x82\\caf\xe9\\x", utf8),
            resolve_file_name("..\\x", utf8));
  // A directory that code page 437 cannot spell is reached by no typed name.
  EXPECT_NE(resolve_file_name("\\tmp\\caf\x82\\caf\xe9\\?\\x", utf8), resolve_file_name("x", utf8));
  const DriveContext bytes = host_drive_context(host, LocaleEncoding::bytes);
  EXPECT_EQ(bytes.current_directories.at('C'),
            (std::vector<std::string>{"TMP", "CAF\xc3\xa9", "CAF\xe9", "\xe2\x82\xac"}));
}

TEST_F(HostFileTest, NulIsTheNullDeviceInAnyDirectoryThatExists) {
  std::filesystem::create_directory(path("sub"));
  for (const std::string name : {"nul", "NUL.TXT", R"(sub\Nul.dat)", "nul."}) {
    ChannelTable table;
    table.open_append(name, 2);
    EXPECT_EQ(failure_of([&] { table.at_end(2); }), 54) << name;  // writing text to a device
    table.write_line(2, "gone");
    table.open_bytes(name, 1);
    EXPECT_EQ(table.read_bytes(1, 1), "") << name;
    table.close_all();
  }
  ChannelTable table;
  EXPECT_EQ(failure_of([&] { table.open_append(R"(nodir\nul)", 2); }), 76);
  EXPECT_EQ(entries(), (std::set<std::string>{"sub"}));
  EXPECT_TRUE(entries("sub").empty());
}

TEST_F(HostFileTest, OnlyDriveCExists) {
  ChannelTable table;
  EXPECT_EQ(failure_of([&] { table.open_bytes(R"(D:\X.TXT)", 1); }), 76);
  EXPECT_EQ(failure_of([&] { table.open_append(R"(D:\X.TXT)", 2); }), 76);
  EXPECT_EQ(failure_of([&] { table.open_bytes("D:X.TXT", 1); }), 68);
  EXPECT_EQ(failure_of([&] { table.open_append("q:", 2); }), 68);
  EXPECT_TRUE(entries().empty());
  // Drive C: reaches the whole host from its root.
  table.open_bytes("C:" + path("in.txt"), 1);
  EXPECT_TRUE(file_exists(path("in.txt")));
}

TEST_F(HostFileTest, FailuresOfResolutionComeBeforeTheNumberAndTouchNoFile) {
  ChannelTable table;
  EXPECT_EQ(failure_of([&] { table.open_bytes("a+b", 0); }), 64);
  EXPECT_EQ(failure_of([&] { table.open_append("*.txt", 300); }), 64);
  EXPECT_EQ(failure_of([&] { table.open_append("F:x", 0); }), 68);
  EXPECT_EQ(failure_of([&] { table.open_append("ok.txt", 0); }), 52);
  EXPECT_EQ(failure_of([&] { table.open_bytes(".", 1); }), 75);  // a directory is no file
  EXPECT_TRUE(entries().empty());
  EXPECT_FALSE(table.any_open());
}

TEST_F(HostFileTest, DeviceWordsTakeNoChannelAfterTheNumberTests) {
  ChannelTable table;
  table.open_bytes("in.txt", 1);
  for (const std::string name : {"KYBD:", "scrn:", "Cons:", "LPT1:", "lpt2:x", "LPT3:"}) {
    EXPECT_EQ(failure_of([&] { table.open_bytes(name, 2); }), 54) << name;
    EXPECT_EQ(failure_of([&] { table.open_append(name, 2); }), 54) << name;
    EXPECT_EQ(failure_of([&] { table.open_append(name, 0); }), 52) << name;
    EXPECT_EQ(failure_of([&] { table.open_append(name, 1); }), 55) << name;
  }
  EXPECT_EQ(failure_of([&] { table.open_bytes("PIPE:", 2); }), 68);
  EXPECT_EQ(failure_of([&] { table.open_append("pipe:", 2); }), 68);
  EXPECT_EQ(failure_of([&] { table.open_append("PIPE:", 256); }), 52);
  EXPECT_EQ(entries(), (std::set<std::string>{"in.txt"}));
}

TEST_F(HostFileTest, ASerialPortThatCannotBeOpenedIsUnavailable) {
  for (const char* name : {"COM1:", "com2:9600,n,8,1"}) {
    const char* port = device_word(name) == DeviceWord::serial_1 ? "/dev/ttyS0" : "/dev/ttyS1";
    const int probe = ::open(port, O_WRONLY | O_NONBLOCK | O_NOCTTY);
    if (probe >= 0) {
      ::close(probe);
      continue;  // a port that works here: the next test's case
    }
    ChannelTable table;
    EXPECT_EQ(failure_of([&] { table.open_append(name, 2); }), 68) << name;
    EXPECT_EQ(failure_of([&] { table.open_bytes(name, 1); }), 68) << name;
    EXPECT_FALSE(table.any_open());
  }
}

TEST_F(HostFileTest, AWorkingSerialPortIsATextOutputChannelAndNoInput) {
  const int probe = ::open("/dev/ttyS0", O_WRONLY | O_NONBLOCK | O_NOCTTY);
  if (probe < 0) GTEST_SKIP() << "no working serial port";
  ::close(probe);
  ChannelTable table;
  EXPECT_EQ(failure_of([&] { table.open_bytes("COM1:", 1); }), 54);
  table.open_append("COM1:", 2);
  EXPECT_EQ(failure_of([&] { table.at_end(2); }), 54);
  table.close_all();
}

TEST_F(HostFileTest, TheSameFileIsNeverAppendedToItself) {
  write_file(path("in.txt"), "input");
  std::filesystem::create_hard_link(path("in.txt"), path("hard.txt"));
  std::filesystem::create_symlink("in.txt", path("soft.txt"));
  const std::string names[] = {
      "IN.TXT",   R"(.\in.txt)", "C:" + path("IN.TXT"),  // one canonical name
      "hard.txt", "SOFT.TXT",    path("in.txt"),         // other names, one host file
      "./in.txt",
  };
  ChannelTable table;
  table.open_bytes("in.txt", 1);
  for (const std::string& name : names) {
    EXPECT_EQ(failure_of([&] { table.open_append(name, 2); }), 55) << name;
  }
  EXPECT_EQ(table.read_bytes(10, 1), "input");
  table.close_all();
  EXPECT_EQ(read_file(path("in.txt")), "input");
  // Byte access makes no such test, and a device may be both.
  table.open_bytes("in.txt", 1);
  table.open_bytes("HARD.TXT", 2);
  table.open_bytes("/dev/null", 3);
  table.open_append("NUL", 4);
  table.close_all();
}

// A child process holds a lock on the file until the test lets it go.
class LockHolder {
 public:
  LockHolder(const std::string& path, bool exclusive) {
    int ready[2];
    int release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      const int fd = ::open(path.c_str(), O_RDONLY);
      const bool locked = fd >= 0 && ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) == 0;
      const char answer = locked ? 'y' : 'n';
      (void)!::write(ready[1], &answer, 1);
      char ignored;
      (void)!::read(release[0], &ignored, 1);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char answer = 'n';
    locked_ = ::read(ready[0], &answer, 1) == 1 && answer == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  bool locked() const { return locked_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;
  bool locked_ = false;
};

TEST_F(HostFileTest, ALockHeldByAnotherProgramIsPermissionDenied) {
  write_file(path("held.txt"), "held");
  {
    LockHolder holder(path("held.txt"), true);
    ASSERT_TRUE(holder.locked());
    ChannelTable table;
    EXPECT_EQ(failure_of([&] { table.open_bytes("held.txt", 1); }), 70);
    EXPECT_EQ(failure_of([&] { table.open_append("held.txt", 2); }), 70);
    EXPECT_FALSE(table.any_open());
  }
  {
    LockHolder holder(path("held.txt"), false);
    ASSERT_TRUE(holder.locked());
    ChannelTable reader;
    reader.open_bytes("held.txt", 1);  // readers share the file
    ChannelTable writer;
    EXPECT_EQ(failure_of([&] { writer.open_append("held.txt", 2); }), 70);
  }
  // The channels' own locks keep other programs out while they are open.
  ChannelTable table;
  table.open_append("held.txt", 2);
  const int other = ::open(path("held.txt").c_str(), O_RDONLY);
  EXPECT_NE(::flock(other, LOCK_SH | LOCK_NB), 0);
  table.close_all();
  EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
  ::close(other);
  EXPECT_EQ(read_file(path("held.txt")), "held");
}

}  // namespace
}  // namespace nublo
