// Stand-ins for flock(2), fsync(2), rename(2), close(2), fsetxattr(2),
// pread(2), write(2) and sched_getaffinity(2) that end-to-end tests preload
// (LD_PRELOAD) to see and steer what a program asks of the system:
// the flock() call numbered NUBLO_SLOW_LOCK_CALL waits NUBLO_SLOW_LOCK_MS
// milliseconds before it locks, so that a test can act between a program's
// open of a file and its lock on it; with NUBLO_SLOW_LOCK_GO set, it makes
// the file NUBLO_SLOW_LOCK_GO.waiting as it begins to wait and waits only
// until the file NUBLO_SLOW_LOCK_GO exists (at most NUBLO_SLOW_LOCK_MS), so
// that the test says when it locks; with NUBLO_CALL_LOG set, each fsync()
// (with the path its descriptor names) and each rename() is a line of that
// file, in the order they were made. In the same way the pread() call
// numbered NUBLO_SLOW_READ_CALL among those of the file NUBLO_SLOW_READ_PATH
// waits for NUBLO_SLOW_READ_GO (at most NUBLO_SLOW_READ_MS) before it reads,
// so that a test can act in the middle of a copy of that file, however fast
// the copy is. Calls made to fail: with NUBLO_FAIL_CLOSE set, the close() of
// a descriptor open for writing whose path begins with it closes the file
// and fails with EIO; with NUBLO_FAIL_FSYNC set, the fsync() of the
// descriptor whose path it is fails with EIO and flushes nothing; with
// NUBLO_FAIL_FSETXATTR set, an fsetxattr() of the attribute of that name
// fails with EPERM.
//
// A batch copy's helper threads, which read with pread(2):
// - NUBLO_CPUS=N: sched_getaffinity() gives CPUs 0 to N-1, so that a test
//   says whether the helpers have CPUs to spare (1: never; 512: always);
// - NUBLO_CPUS_FROM_PREAD="K N": from the pread() call numbered K on it
//   gives N, and that call first pauses 20 ms, longer than the program
//   trusts its last look at the CPUs, so that its next look is a new one;
// - NUBLO_PREAD_FAILS="K ERRNO": the pread() call numbered K fails with
//   that errno;
// - with NUBLO_CALL_LOG set, each pread() is a line "pread OFFSET" too.
// NUBLO_WRITE_TAKES_NOTHING="K PATH": the write() call numbered K of those
// on the file PATH takes nothing (returns 0), as no device in /dev does.
#include <dlfcn.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace {

template <class Call>
Call next_definition(const char* name) {
  return reinterpret_cast<Call>(::dlsym(RTLD_NEXT, name));
}

int real_close(int fd) {
  static const auto real = next_definition<int (*)(int)>("close");
  return real(fd);
}

void log_call(const std::string& line) {
  const char* log = std::getenv("NUBLO_CALL_LOG");
  if (log == nullptr) return;
  const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(fd, text.data(), text.size());
  real_close(fd);
}

std::string path_of(int fd) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "?";
}

}  // namespace

namespace {

// The whole pause, also where the program's own signals (its frame timer)
// cut a sleep short.
void pause_for(long ms) {
  timespec pause{ms / 1000, (ms % 1000) * 1000000};
  while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
  }
}

// Says that the call waits, then waits for the test's word, at most `ms`.
void wait_for_go(const std::string& go, long ms) {
  const int said = ::open((go + ".waiting").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (said >= 0) real_close(said);
  for (long waited = 0; waited < ms && ::access(go.c_str(), F_OK) != 0; waited += 5) pause_for(5);
}

}  // namespace

extern "C" int flock(int fd, int operation) {
  static const auto real = next_definition<int (*)(int, int)>("flock");
  static int calls = 0;
  const char* slow_call = std::getenv("NUBLO_SLOW_LOCK_CALL");
  const char* delay = std::getenv("NUBLO_SLOW_LOCK_MS");
  if (slow_call != nullptr && delay != nullptr && ++calls == std::atoi(slow_call)) {
    if (const char* go = std::getenv("NUBLO_SLOW_LOCK_GO")) {
      wait_for_go(go, std::atol(delay));
    } else {
      pause_for(std::atol(delay));
    }
  }
  return real(fd, operation);
}

extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  const std::string path = path_of(fd);
  log_call("fsync " + path);
  const char* failing = std::getenv("NUBLO_FAIL_FSYNC");
  if (failing != nullptr && path == failing) {
    errno = EIO;
    return -1;
  }
  return real(fd);
}

extern "C" int rename(const char* from, const char* to) {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  log_call(std::string("rename ") + from + " " + to);
  return real(from, to);
}

extern "C" int close(int fd) {
  const char* failing = std::getenv("NUBLO_FAIL_CLOSE");
  if (failing == nullptr) return real_close(fd);
  const int flags = ::fcntl(fd, F_GETFL);
  const bool writing = flags >= 0 && (flags & O_ACCMODE) != O_RDONLY;
  const bool fails = writing && path_of(fd).rfind(failing, 0) == 0;
  const int closed = real_close(fd);
  if (!fails || closed != 0) return closed;
  errno = EIO;
  return -1;
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  static const auto real =
      next_definition<int (*)(int, const char*, const void*, size_t, int)>("fsetxattr");
  const char* failing = std::getenv("NUBLO_FAIL_FSETXATTR");
  if (failing != nullptr && std::string(name) == failing) {
    errno = EPERM;
    return -1;
  }
  return real(fd, name, value, size, flags);
}

namespace {

// The two numbers of a variable "K N"; false when it is not set.
bool numbers_of(const char* variable, long& first, long& second) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return false;
  char* rest = nullptr;
  first = std::strtol(text, &rest, 10);
  second = std::strtol(rest, nullptr, 10);
  return true;
}

// The CPUs sched_getaffinity() gives: -1 until NUBLO_CPUS is read, 0 for
// the real ones.
std::atomic<long> cpus_given{-1};

long cpus_to_give() {
  long given = cpus_given.load();
  if (given >= 0) return given;
  const char* cpus = std::getenv("NUBLO_CPUS");
  given = cpus != nullptr ? std::atol(cpus) : 0;
  long expected = -1;
  cpus_given.compare_exchange_strong(expected, given);
  return cpus_given.load();
}

}  // namespace

extern "C" int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
  static const auto real = next_definition<int (*)(pid_t, size_t, cpu_set_t*)>("sched_getaffinity");
  const long cpus = cpus_to_give();
  if (cpus <= 0) return real(pid, size, set);
  CPU_ZERO_S(size, set);
  for (long cpu = 0; cpu < cpus && static_cast<size_t>(cpu) < size * 8; ++cpu)
    CPU_SET_S(static_cast<size_t>(cpu), size, set);
  return 0;
}

// pread() and pread64() are one call with two names.
using Pread = ssize_t (*)(int, void*, size_t, off_t);

ssize_t steered_pread(Pread real, int fd, void* data, size_t size, off_t offset) {
  static std::atomic<int> file_calls{0};
  const char* file = std::getenv("NUBLO_SLOW_READ_PATH");
  const char* slow_call = std::getenv("NUBLO_SLOW_READ_CALL");
  const char* go = std::getenv("NUBLO_SLOW_READ_GO");
  const char* delay = std::getenv("NUBLO_SLOW_READ_MS");
  if (file != nullptr && slow_call != nullptr && go != nullptr && delay != nullptr &&
      path_of(fd) == file && ++file_calls == std::atoi(slow_call)) {
    wait_for_go(go, std::atol(delay));
  }
  static std::atomic<long> calls{0};
  const long call = ++calls;
  log_call("pread " + std::to_string(offset));
  long from = 0;
  long cpus = 0;
  if (numbers_of("NUBLO_CPUS_FROM_PREAD", from, cpus) && call == from) {
    cpus_given.store(cpus);
    pause_for(20);
  }
  long failing = 0;
  long error = 0;
  if (numbers_of("NUBLO_PREAD_FAILS", failing, error) && call == failing) {
    errno = static_cast<int>(error);
    return -1;
  }
  return real(fd, data, size, offset);
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
  static const auto real = next_definition<Pread>("pread");
  return steered_pread(real, fd, data, size, offset);
}

extern "C" ssize_t pread64(int fd, void* data, size_t size, off_t offset) {
  static const auto real = next_definition<Pread>("pread64");
  return steered_pread(real, fd, data, size, offset);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = next_definition<ssize_t (*)(int, const void*, size_t)>("write");
  static std::atomic<long> calls{0};
  if (const char* rule = std::getenv("NUBLO_WRITE_TAKES_NOTHING")) {
    char* path = nullptr;
    const long numbered = std::strtol(rule, &path, 10);
    while (*path == ' ') ++path;
    if (path_of(fd) == path && ++calls == numbered) return 0;
  }
  return real(fd, data, size);
}
