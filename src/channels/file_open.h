// File open: how a channel's file is opened on the host: the access modes
// tried in turn, the create of a missing file, a named pipe's wait for its
// partner, the lock, and where appended text starts.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace nublo {

class PipeWaits;

enum class OpenKind : std::uint8_t { byte_access, appending };

// An appending open looks for an end-of-file mark in this many last bytes.
inline constexpr std::size_t mark_search_window = 128;
inline constexpr char end_of_file_mark = 26;

struct OpenedFile {
  int handle = -1;
  struct stat status {};
};

// Opens the named pipe at `path` without waiting for its partner, so that
// the wait is one that watches the keyboard and the stop: for reading
// (byte access) it opens at once, and its first read waits for a writer; for
// writing (appending) the system refuses the open while no reader has the
// pipe open, and the open is tried again after each pause in `waits` (a key
// there throws KeyStop, a stop SignalEnd). It is only read as the input
// and only written as the output: a run is never a writer of its own input,
// which would then never end, nor the reader of its own output, which would
// then go nowhere. It stays non-blocking: its reads and writes wait in
// PipeWaits. The descriptor, or -1 with errno.
int open_named_pipe(const std::string& path, OpenKind kind, PipeWaits& waits);

// Opens the host file at path, creating it empty when it is missing; a file
// is never shortened. Byte access tries read-write, write-only, read-only;
// appending tries read-write, and a file that grants only write access is
// refused. A named pipe is opened for reading only for byte access and for
// writing only for appending, non-blocking; for writing it waits in `waits`
// for a reader (a key there throws KeyStop, a stop SignalEnd). A file (not
// a device or a pipe) is then locked, shared for byte access and exclusive
// for appending. Throws RunFailure; nothing stays open then.
OpenedFile open_host_file(const std::string& path, OpenKind kind, PipeWaits& waits);

// Where text appended to the open file starts, found by
// find_append_start(): its offset, -1 for a file that cannot be positioned
// (a pipe), or the errno of the call that failed.
struct AppendStart {
  std::int64_t offset = -1;
  int error = 0;
};

// Where text appended to the open file starts: at the first end-of-file mark
// in its last bytes, else at its end. Puts the file's position there.
AppendStart find_append_start(int handle);

// Where text appended to the open file starts: at the first end-of-file mark
// in its last bytes, else at its end. Puts the file's position there.
// Returns -1 for a file that cannot be positioned (a pipe). Throws RunFailure.
std::int64_t seek_append_start(int handle);

}  // namespace nublo
