#include "channels/batch_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "base/run_end.h"
#include "channels/file_open.h"
#include "channels/host_io.h"
#include "channels/locked_open.h"
#include "system/interrupting_timer.h"
#include "system/stop.h"

namespace nublo {
namespace {

[[noreturn]] void fail_with(int error) { throw PathFailure{error, {}, {}}; }
[[noreturn]] void refuse(std::string_view refusal) { throw PathFailure{0, refusal, {}}; }

bool is_standard_stream_name(const std::string& name) { return name == "-"; }

// Whether `fd` is the master side of a pseudo-terminal: only a master
// answers which terminal it is the master of.
bool is_pty_master(int fd) {
  unsigned int number = 0;
  return ::ioctl(fd, TIOCGPTN, &number) == 0;
}

// Opens the file at `name` for reading and writing, creating it with `mode`
// when it is missing. Only a name that holds nothing is created: a symbolic
// link that points to nothing is refused, so that no file is ever made
// where a link, perhaps another user's, points. The descriptor, or -1 with
// errno.
int open_or_create(const std::string& name, mode_t mode, int more_flags) {
  const int flags = O_RDWR | O_NONBLOCK | more_flags;
  for (int attempt = 0;; ++attempt) {
    const int fd = host_open(name.c_str(), flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    struct stat link {};
    if (::lstat(name.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) refuse(refused_dangling_link);
    // O_EXCL: the create fails where anything, a link too, took the name
    // meanwhile, and the open is then made again on what is there.
    const int created = host_open(name.c_str(), flags | O_CREAT | O_EXCL, mode);
    if (created >= 0 || errno != EEXIST || attempt == 2) return created;
  }
}

}  // namespace

PathFailure lock_failure(int error) {
  return error == EWOULDBLOCK ? PathFailure{0, refused_locked, {}} : PathFailure{error, {}, {}};
}

std::string PathFailure::reason(
    const std::function<std::string(std::string_view)>& show_name) const {
  const std::string why = error != 0 ? std::string(std::strerror(error)) : std::string(refusal);
  std::string said = context;
  if (!context_name.empty()) said += " " + show_name(context_name);
  if (said.empty()) return why;
  return why.empty() ? said : said + ": " + why;
}

BatchFile::BatchFile(int fd, bool owned) : fd_(fd), owned_(owned ? fd : -1) {}

void BatchFile::learn_kind() {
  struct stat status {};
  if (::fstat(fd_, &status) != 0) fail_with(errno);
  if (S_ISDIR(status.st_mode)) refuse(refused_directory);
  // Only what can keep a read or a write waiting is waited for; the null
  // device takes every write at once.
  never_waits_ = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode) || is_null_device(status);
  plain_file_ = S_ISREG(status.st_mode);
  if (plain_file_) size_at_open_ = status.st_size;
  block_device_ = S_ISBLK(status.st_mode);
  character_device_ = S_ISCHR(status.st_mode);
  fifo_ = S_ISFIFO(status.st_mode);
  socket_ = S_ISSOCK(status.st_mode);
  identity_ = {status.st_dev, status.st_ino};
  permissions_ = status.st_mode & 0777;
}

mode_t BatchFile::new_output_mode() const {
  return standard_stream_ ? 0666 : permissions_ | S_IWUSR;
}

// A file, a disk or a pipe is refused as its own output; a terminal or
// another character device may be both, as `nublo --batch - -` on a terminal
// has it.
bool BatchFile::same_file(const BatchFile& other) const {
  return (plain_file_ || block_device_ || fifo_) && identity_ == other.identity_;
}

BatchFile BatchFile::standard_stream(int fd, int access) {
  BatchFile stream(fd, false);
  stream.learn_kind();
  stream.standard_stream_ = true;
  if (stream.never_waits_) return stream;
  if (stream.fifo_) {
    if (std::optional<BatchFile> own = own_pipe(stream, access)) return std::move(*own);
  }
  stream.calls_ = stream.socket_ ? Calls::socket : Calls::interrupted;
  stream.pty_master_ = stream.character_device_ && is_pty_master(fd);
  return stream;
}

std::optional<BatchFile> BatchFile::own_pipe(const BatchFile& stream, int access) {
  const std::string own_name = "/proc/self/fd/" + std::to_string(stream.fd_);
  const int own = host_open(own_name.c_str(), access | O_NONBLOCK | O_NOCTTY);
  if (own < 0) return std::nullopt;
  std::optional<BatchFile> file;
  file.emplace(BatchFile(own, true));
  file->learn_kind();
  if (!file->fifo_ || file->identity_ != stream.identity_) return std::nullopt;
  file->standard_stream_ = true;
  file->non_blocking_ = true;
  file->read_waits_first_ = false;
  return file;
}

BatchFile BatchFile::open_input(const std::string& name, bool locked) {
  if (is_standard_stream_name(name)) return standard_stream(STDIN_FILENO, O_RDONLY);
  // Replaced meanwhile: the file the name reaches now is the input.
  const auto open = [&] {
    // Without waiting: a named pipe opens at once, and its first read waits
    // for a writer in the one wait.
    const int fd = host_open(name.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) fail_with(errno);
    BatchFile file(fd, true);
    file.learn_kind();
    file.non_blocking_ = true;
    const int lock = file.plain_file_ && locked ? fd : -1;
    return OpenAttempt<BatchFile>{std::move(file), lock};
  };
  return open_locked(name, LockMode::shared, open, lock_failure);
}

BatchFile BatchFile::open_output(const std::string& name, const BatchFile& input,
                                 const OutputRules& rules) {
  if (is_standard_stream_name(name)) {
    BatchFile file = standard_stream(STDOUT_FILENO, O_WRONLY);
    if (file.same_file(input)) refuse(refused_same_file);
    file.waits_.drain_on_key_or_stop();
    return file;
  }
  // Replaced meanwhile (by a run with --replace, say): the text goes into
  // the file the name reaches now, never into one no name reaches.
  const auto open = [&] {
    BatchFile file = open_output_once(name, input, rules);
    const int lock = file.plain_file_ ? file.fd_ : -1;
    return OpenAttempt<BatchFile>{std::move(file), lock};
  };
  BatchFile file = open_locked(name, LockMode::exclusive, open, lock_failure);
  // A disk's end is its size: text goes after a mark in its last bytes, or
  // finds no room.
  if (file.plain_file_ || file.block_device_) {
    const AppendStart start = find_append_start(file.fd_);
    if (start.error != 0) fail_with(start.error);
  }
  // A stop from now on lets what is still to be written have a second.
  file.waits_.drain_on_key_or_stop();
  return file;
}

BatchFile BatchFile::open_output_once(const std::string& name, const BatchFile& input,
                                      const OutputRules& rules) {
  struct stat status {};
  const bool exists = (rules.refuse_last_link ? ::lstat(name.c_str(), &status)
                                              : ::stat(name.c_str(), &status)) == 0;
  if (exists && S_ISLNK(status.st_mode)) refuse(refused_link_below_target);
  if (exists && S_ISDIR(status.st_mode)) refuse(refused_directory);
  // A link put at the name meanwhile is not followed either.
  const int no_follow = rules.refuse_last_link ? O_NOFOLLOW : 0;
  int fd = -1;
  if (exists && S_ISFIFO(status.st_mode)) {
    PipeWaits partner;
    fd = open_named_pipe(name, OpenKind::appending, partner);
  } else if (exists && S_ISCHR(status.st_mode)) {
    fd = host_open(name.c_str(), O_WRONLY | O_NONBLOCK | no_follow);
  } else {
    // Read as well: the append rule reads the file's last bytes.
    fd = open_or_create(name, input.new_output_mode(), no_follow);
  }
  if (fd < 0) fail_with(errno);
  BatchFile file(fd, true);
  file.learn_kind();
  file.non_blocking_ = true;
  if (file.same_file(input)) refuse(refused_same_file);
  return file;
}

BatchFile BatchFile::new_file(FileDescriptor fd) {
  BatchFile file(fd.release(), true);
  file.learn_kind();
  return file;
}

std::size_t BatchFile::read(char* data, std::size_t size) {
  // A named pipe is waited for before its first read; anything else that
  // can wait is read at once, and waited for when it has nothing or the
  // timer interrupted its read.
  bool wait = !never_waits_ && non_blocking_ && read_waits_first_;
  while (true) {
    if (wait) end_run_if_wait_ended(waits_.wait(fd_, POLLIN));
    const ssize_t n = read_once(data, size);
    if (n > 0 && non_blocking_) read_waits_first_ = false;
    if (n > 0) saw_slave_close_ = false;
    if (n >= 0) return static_cast<std::size_t>(n);
    // The master side of a terminal whose slave side has closed: the end of
    // what it had to give, once a second read says so too (the slave's last
    // bytes may still be on their way into the master's buffer when the
    // first read sees the close).
    if (errno == EIO && pty_master_) {
      if (saw_slave_close_) return 0;
      saw_slave_close_ = true;
      continue;
    }
    saw_slave_close_ = false;
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) fail_with(errno);
    wait = true;
  }
}

ssize_t BatchFile::read_once(char* data, std::size_t size) {
  switch (calls_) {
    case Calls::socket:
      return ::recv(fd_, data, size, MSG_DONTWAIT);
    case Calls::interrupted:
      return call_interrupted_every_interval([&] { return ::read(fd_, data, size); });
    case Calls::as_opened:
      break;
  }
  return host_read(fd_, data, size);
}

void BatchFile::seek(std::int64_t offset) {
  if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) fail_with(errno);
}

std::int64_t BatchFile::position() const {
  const off_t at = ::lseek(fd_, 0, SEEK_CUR);
  return at < 0 ? 0 : static_cast<std::int64_t>(at);
}

WriteResult BatchFile::write(const char* data, std::size_t size) {
  bool gave_up = false;
  const auto wait_for_room = [&] {
    gave_up = waits_.wait(fd_, POLLOUT) != WaitEnd::ready;
    return !gave_up;
  };
  const int fd = fd_;
  WriteResult result;
  if (never_waits_ || non_blocking_) {
    const RoomCheck check = never_waits_ ? RoomCheck::none : RoomCheck::after_refusal;
    result = write_until_done(fd, data, size, check, wait_for_room);
  } else if (calls_ == Calls::socket) {
    const auto send_once = [fd](const char* bytes, std::size_t count) {
      return ::send(fd, bytes, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    };
    result = write_until_done_by(send_once, data, size, RoomCheck::after_refusal, wait_for_room);
  } else {
    const auto write_once = [fd](const char* bytes, std::size_t count) {
      return call_interrupted_every_interval([&] { return ::write(fd, bytes, count); });
    };
    result =
        write_until_done_by(write_once, data, size, RoomCheck::after_interruption, wait_for_room);
  }
  if (result.written < size && result.error == 0) result.error = gave_up ? EAGAIN : ENOSPC;
  return result;
}

int BatchFile::close() {
  if (!owned_.owns()) return 0;
  fd_ = -1;
  return owned_.close();
}

}  // namespace nublo
