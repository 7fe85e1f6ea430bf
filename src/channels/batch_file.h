// BatchFile: the input or the output of a batch run, opened by its host path
// as it stands ("-" is standard input or standard output): found as the
// system finds it, locked as the run's channels lock, the output appended to
// by the append rule; its reads and writes, which wait for a pipe or a
// device in the one wait with the stop watched. Every failure carries the
// reason in words.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "channels/output_rules.h"
#include "channels/pipe_waits.h"
#include "system/file_descriptor.h"
#include "system/write_until_done.h"

namespace nublo {

// Why a batch file could not be opened, read, written or closed: a host
// error (its errno), or what the run refused.
struct PathFailure {
  PathFailure(int error_number, std::string_view refused, std::string doing,
              std::string name_in_context = {})
      : error(error_number),
        refusal(refused),
        context(std::move(doing)),
        context_name(std::move(name_in_context)) {}

  int error = 0;
  std::string_view refusal;  // when error is 0
  std::string context;       // what was being done, said before the reason
  // A name from outside (a directory) that ends the context: its bytes are
  // the caller's to show.
  std::string context_name;

  /// The system's own message for the error, or the refusal, after the
  /// context when there is one, and its name as `show_name` gives it.
  std::string reason(const std::function<std::string(std::string_view)>& show_name) const;
};

inline constexpr std::string_view refused_same_file = "is the input file";
inline constexpr std::string_view refused_locked = "is locked by another program";
inline constexpr std::string_view refused_directory = "is a directory";
inline constexpr std::string_view refused_dangling_link =
    "not writing through a dangling symbolic link";

/// What a lock on a batch file that fails means: one held by another
/// program is refused_locked, any other failure its errno.
PathFailure lock_failure(int error);

// Which file an open file is, whatever it was called.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

class BatchFile {
 public:
  /// The input: "-" is standard input; any other name is opened for
  /// reading, never created (a missing file is ENOENT), and a file is
  /// locked shared unless `locked` is false (a file cleaned in place, whose
  /// output takes the exclusive lock on it). A named pipe is only read.
  /// Throws PathFailure, or SignalEnd when a stop comes first. Standard input
  /// that is a pipe is read through an open file of the run's own, made
  /// non-blocking; anything else as it was inherited (standard_stream()).
  static BatchFile open_input(const std::string& name, bool locked = true);
  /// The output: "-" is standard output, written where it stands; any other
  /// name is opened for writing, created when missing (with
  /// new_output_mode() of the input, less the umask), a file locked
  /// exclusive; a file or a block device is positioned at its first
  /// end-of-file mark in its last 128 bytes, else at its end. A symbolic
  /// link that points to nothing is refused, never written through. A named
  /// pipe is only written, and the open waits for its reader. The same host
  /// file as `input` is refused. With `rules.refuse_last_link` a symbolic
  /// link at the name is refused, never followed. Throws PathFailure, or
  /// SignalEnd when a stop comes first.
  static BatchFile open_output(const std::string& name, const BatchFile& input,
                               const OutputRules& rules = {});

  /// A file the run has just made, its own, read and written as a file.
  static BatchFile new_file(FileDescriptor fd);

  BatchFile(BatchFile&& other) noexcept = default;
  BatchFile(const BatchFile&) = delete;
  BatchFile& operator=(const BatchFile&) = delete;
  BatchFile& operator=(BatchFile&&) = delete;
  /// Closes the file when it is the run's own, ignoring a failure.
  ~BatchFile() = default;

  /// Up to `size` bytes, what a pipe holds at the time; 0 at the end (the
  /// master side of a terminal whose slave side has closed is at its end
  /// too). A pipe, a socket or a device is waited for when it has nothing.
  /// Throws PathFailure, or SignalEnd on a stop.
  std::size_t read(char* data, std::size_t size);
  /// Writes all `size` bytes unless the system stops short or refuses; a
  /// write that takes nothing counts as ENOSPC. A pipe, a socket or a
  /// device takes as much as it has room for in one call, and is waited for
  /// only while it has none; once a stop is asked for, those waits last at
  /// most a second in all and then give up (EAGAIN).
  WriteResult write(const char* data, std::size_t size);
  /// Sets the position of a file from which read() goes on.
  void seek(std::int64_t offset);
  /// The position of a file from which read() goes on: a file on standard
  /// input stands where the caller left it. 0 for what has none.
  std::int64_t position() const;
  /// Closes the run's own file: 0, or the errno of the close. A standard
  /// stream is left open.
  int close();
  /// A regular file's size when it was opened; nothing for anything else.
  std::optional<std::int64_t> size_at_open() const { return size_at_open_; }
  /// Whether it is a regular file.
  bool is_regular_file() const { return plain_file_; }
  /// Whether it is standard input or output ("-"), which the caller shares.
  bool is_standard_stream() const { return standard_stream_; }
  /// Whether a read or a write never waits (a file, a disk, the null
  /// device): it may then be made on a helper thread, by descriptor().
  bool never_waits() const { return never_waits_; }
  int descriptor() const { return fd_; }
  FileIdentity identity() const { return identity_; }
  /// The permission bits of an output made for this input: its own read,
  /// write and execute bits (never set-id or sticky) with the owner's write
  /// bit added, so that a later run can append; 0666 for a standard stream.
  mode_t new_output_mode() const;

 private:
  // How a read or a write of a file that can wait is made.
  enum class Calls {
    as_opened,    // a file that never waits, or the run's own, opened
                  // non-blocking: the one wait when it has no bytes or room
    socket,       // an inherited socket: recv and send without waiting
                  // (MSG_DONTWAIT), the one wait when it has no bytes or room
    interrupted,  // another inherited stream that can wait (a terminal, a
                  // device, a pipe not opened again): blocking calls that
                  // the interval timer interrupts, the one wait after each
                  // interruption
  };

  BatchFile(int fd, bool owned);
  // A standard stream. A pipe is read or written through an open file of the
  // run's own on it (own_pipe()), made non-blocking, so that a whole block
  // goes in one call and a wait comes only when it has no room or no bytes.
  // Anything else, and a pipe that cannot be opened so (no /proc, a pipe
  // with no reader), is used through the descriptor inherited, its flags
  // never changed: the caller shares them with its other programs. A
  // terminal is never opened again: the master side of a pseudo-terminal
  // opened by name is a new terminal that nobody holds.
  static BatchFile standard_stream(int fd, int access);
  // /proc/self/fd/N of a pipe opened again, non-blocking, when that opens
  // the same pipe.
  static std::optional<BatchFile> own_pipe(const BatchFile& stream, int access);
  // The output opened, before its lock and the check that its name still
  // reaches it.
  static BatchFile open_output_once(const std::string& name, const BatchFile& input,
                                    const OutputRules& rules);
  // fstat of the open file: its kind and identity.
  void learn_kind();
  // One read as calls_ says: the count, or -1 with errno.
  ssize_t read_once(char* data, std::size_t size);
  bool same_file(const BatchFile& other) const;

  int fd_ = -1;
  FileDescriptor owned_;       // the run's own file, not a standard stream
  bool never_waits_ = true;    // never keeps a read or a write waiting
  bool plain_file_ = false;    // a regular file: locked, appended to by the rule
  bool block_device_ = false;  // appended to by the rule, its end its size
  bool character_device_ = false;
  bool standard_stream_ = false;  // "-", whether read through its own open file or not
  // A read of a terminal's master side met its slave's close (EIO) once.
  bool saw_slave_close_ = false;
  bool fifo_ = false;
  bool socket_ = false;
  bool pty_master_ = false;  // reads EIO once its slave side has closed
  bool non_blocking_ = false;
  Calls calls_ = Calls::as_opened;
  // A named pipe is read only once it has been waited for: until a writer
  // opens it, a read finds its end.
  bool read_waits_first_ = true;
  FileIdentity identity_;
  mode_t permissions_ = 0;
  std::optional<std::int64_t> size_at_open_;
  PipeWaits waits_;
};

}  // namespace nublo
