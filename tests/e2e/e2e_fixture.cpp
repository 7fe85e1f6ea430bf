// E2eTest: per-test directories, file helpers and the program's start.
#include "e2e_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace nublo::e2e {

namespace {

namespace fs = std::filesystem;

fs::path make_temp_dir(std::string_view stem) {
  // The six X's are replaced in place by mkdtemp, so after the call pattern holds the name of the
  // directory made.
  std::string pattern = (fs::temp_directory_path() / stem).string() + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  }
  // The directory comes from mkdtemp open to its owner alone; without the read and execute bits
  // added here, a program run as another user could not enter it.
  fs::permissions(pattern, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
  return pattern;
}

// Removes a tree even where a test took away its owner's permissions.
void remove_tree(const fs::path& root) {
  // The path stays empty when a test never asked for a private copy of the program.
  if (root.empty()) return;
  std::error_code ignored;
  // The root comes first, since the iterator has to open it before it can reach anything below.
  fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // A directory is visited before the iterator goes down into it, so its permissions are back in
    // time for the next increment. Links are left out because fs::permissions follows them and
    // would change a target that may lie outside the tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
  fs::remove_all(root, ignored);
}

}  // namespace

// "A", 12, "B", 26 gives "A\r\nB\r\n", and an empty input still gives "\r\n".
std::string filtered(std::string_view input) {
  std::string out;
  for (const char byte : input) {
    if (byte == 26) continue;
    if (byte == 12) {
      out += "\r\n";
    } else {
      out += byte;
    }
  }
  return out + "\r\n";
}

// NUBLO_E2E_BINARY runs the tests against another build of the program, as
// when checking that a test fails on an earlier one.
fs::path nublo_binary() {
  const char* other = std::getenv("NUBLO_E2E_BINARY");
  return other != nullptr && *other != '\0' ? fs::path(other) : fs::path(NUBLO_BINARY);
}

FeedPipe::FeedPipe(const fs::path& path) : path_(path) {
  // A run that stops reading closes the pipe: the write fails, it does not kill.
  ::signal(SIGPIPE, SIG_IGN);
  // Fails when the name already exists, so a test must not write a file there first.
  if (::mkfifo(path.c_str(), 0644) != 0) {
    throw std::system_error(errno, std::generic_category(), "mkfifo " + path.string());
  }
}

FeedPipe::~FeedPipe() { close_writer(); }

// Opened without waiting, again and again until the run has the pipe open
// for reading: a run that never opens it (one that could not start) fails
// the test after the default timeout instead of holding it for ever.
void FeedPipe::open_writer() {
  const auto deadline = std::chrono::steady_clock::now() + default_timeout;
  while ((writer_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0) {
    // ENXIO means that no reader has the pipe open yet; another error is thrown at once.
    if (errno != ENXIO || std::chrono::steady_clock::now() > deadline)
      throw std::system_error(errno, std::generic_category(), "open " + path_.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::fcntl(writer_, F_SETFL, ::fcntl(writer_, F_GETFL) & ~O_NONBLOCK);
}

// Needs open_writer() first. The descriptor blocks by then, so a full pipe holds the caller until
// the run reads on.
std::size_t FeedPipe::send(std::string_view bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::write(writer_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // With SIGPIPE ignored since the constructor, a reader that has gone shows up here, and the
    // short count tells the caller.
    if (n < 0 && errno == EPIPE) break;
    if (n <= 0) throw std::system_error(errno, std::generic_category(), "write " + path_.string());
    sent += static_cast<std::size_t>(n);
  }
  return sent;
}

// May be called again, as the destructor does after a test has closed the pipe itself.
void FeedPipe::close_writer() {
  if (writer_ >= 0) ::close(writer_);
  writer_ = -1;
}

// O_NONBLOCK lets the open succeed before a writer exists. The thread starts last, once fd_ and
// bytes_ are initialised, so thread_ must stay the last member.
PipeReader::PipeReader(const fs::path& path, std::size_t limit)
    : fd_(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)),
      thread_([this, limit] { read(limit); }) {}

PipeReader::~PipeReader() { join(); }

// The thread appends to bytes_ without a lock, so the bytes may be looked at only after it has
// ended.
const std::string& PipeReader::join() {
  if (thread_.joinable()) thread_.join();
  return bytes_;
}

void PipeReader::read(std::size_t limit) {
  if (fd_ < 0) return;
  char buffer[4096];
  while (bytes_.size() < limit) {
    // No hang-up is seen before a writer has come.
    pollfd ready{fd_, POLLIN, 0};
    // The timeout starts afresh for each poll: it bounds a silence, not the whole reading.
    if (::poll(&ready, 1, static_cast<int>(default_timeout.count())) <= 0) break;
    // Asks for no more than is left: with a limit of 5000 and 4096 bytes held, at most 904.
    const ssize_t n = ::read(fd_, buffer, std::min(sizeof buffer, limit - bytes_.size()));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    bytes_.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd_);
}

bool locked(const fs::path& file) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) return false;
  char id[64];
  // Device 8:1 and inode 1234 give " 08:01:1234 ", the form /proc/locks uses. The spaces at both
  // ends keep inode 1234 from matching 12345.
  std::snprintf(id, sizeof id, " %02x:%02x:%lu ", ::major(status.st_dev), ::minor(status.st_dev),
                static_cast<unsigned long>(status.st_ino));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find(" FLOCK ") != std::string::npos && line.find(id) != std::string::npos)
      return true;
  return false;
}

int descriptors_waited_on(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long number = -1;
  std::string descriptors;
  std::string count;
  // A process that is not in a system call has the word "running" there, so the extraction fails
  // and the answer is 0.
  if (!(in >> number >> descriptors >> count) || number != SYS_ppoll) return 0;
  // The second argument of ppoll is its number of descriptors, printed in hexadecimal: "0x2" gives
  // 2.
  return static_cast<int>(std::stol(count, nullptr, 16));
}

// Without that file descriptors_waited_on() returns 0 for every process, which would look like no
// wait at all.
bool waits_can_be_seen() { return static_cast<bool>(std::ifstream("/proc/self/syscall")); }

std::string lines_copied_text(std::string_view bytes) {
  return std::to_string(std::count(bytes.begin(), bytes.end(), '\r'));
}

std::string text_input(std::size_t bytes, int seed) {
  const std::string line_start =
      seed == 0 ? "text line " : "text line " + std::to_string(seed) + ".";
  std::string block;
  for (int i = 0; block.size() < std::min<std::size_t>(bytes, 1u << 20); ++i) {
    block += line_start + std::to_string(i) + "\r\n";
    if (i % 60 == 59) block += '\x0c';
    if (i % 500 == 499) block += '\x1a';
  }
  // Longer inputs repeat the first MiB.
  std::string input;
  // The last block added may pass the wanted length by almost a whole block, which the resize cuts
  // off, possibly in the middle of a line.
  input.reserve(bytes + block.size());
  while (input.size() < bytes) input += block;
  input.resize(bytes);
  return input;
}

::testing::AssertionResult same_bytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return ::testing::AssertionSuccess();
  // Given both ends, mismatch stops at the shorter string: "ab" against "abc" differs at offset 2.
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  return ::testing::AssertionFailure()
         << actual.size() << " bytes where " << expected.size() << " were expected, first "
         << "difference at offset " << (diff.first - actual.begin());
}

// The first row whose text starts with `prefix`, or 0.
int row_starting(const PtySession& s, std::string_view prefix) {
  // Rows count from 1, which leaves 0 free to mean that none was found.
  for (int row = 1; row <= s.rows(); ++row)
    if (s.row_text(row).rfind(prefix, 0) == 0) return row;
  return 0;
}

void E2eTest::SetUp() { dir_ = make_temp_dir("nublo-e2e"); }

void E2eTest::TearDown() {
  remove_tree(dir_);
  remove_tree(private_bin_);
}

void E2eTest::write_file(std::string_view name, std::string_view bytes) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // A failed open or write leaves the stream in error, and the flush brings out errors still
  // hidden by buffering; the destructor would drop them.
  if (!out.flush()) throw std::runtime_error("cannot write " + path(name).string());
}

std::string E2eTest::read_file(std::string_view name) const {
  std::ifstream in(path(name), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path(name).string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool E2eTest::file_exists(std::string_view name) const {
  std::error_code ignored;
  // Looks at the name itself, so a link whose target is missing still counts as existing.
  return fs::exists(fs::symlink_status(path(name), ignored));
}

PtyOptions E2eTest::nublo_options(const std::vector<std::string>& args, int columns,
                                  int rows) const {
  PtyOptions options;
  options.argv.push_back(nublo_binary().string());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.columns = columns;
  options.rows = rows;
  options.working_directory = dir_;
  options.env = {{"TERM", "xterm-256color"}, {"LANG", "C.UTF-8"}};
  // Either of these would override LANG for character handling, and the tests would depend on the
  // caller's locale.
  options.unset_env = {"LC_ALL", "LC_CTYPE"};
  return options;
}

PtySession E2eTest::start_nublo(const std::vector<std::string>& args, int columns, int rows) const {
  return PtySession(nublo_options(args, columns, rows));
}

// Replaces argv[0], so options must already have one, as those from nublo_options() do.
void E2eTest::run_as_nobody(PtyOptions& options) {
  options.argv[0] = reachable_binary().string();
  options.run_as = nobody;
}

fs::path E2eTest::reachable_binary() {
  // Copied at the first call and reused for the rest of the test; TearDown() removes it.
  if (private_bin_.empty()) {
    private_bin_ = make_temp_dir("nublo-e2e-bin");
    fs::copy_file(nublo_binary(), private_bin_ / "nublo");
  }
  return private_bin_ / "nublo";
}

}  // namespace nublo::e2e
