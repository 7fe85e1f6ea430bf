// A stand-in for flock(2) that an end-to-end test preloads (LD_PRELOAD): the
// call numbered NUBLO_SLOW_LOCK_CALL waits NUBLO_SLOW_LOCK_MS milliseconds
// before it locks, so that the test can act between a program's open of a
// file and its lock on it.
#include <dlfcn.h>
#include <sys/file.h>
#include <time.h>

#include <cstdlib>

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  static int calls = 0;
  const char* slow_call = std::getenv("NUBLO_SLOW_LOCK_CALL");
  const char* delay = std::getenv("NUBLO_SLOW_LOCK_MS");
  if (slow_call != nullptr && delay != nullptr && ++calls == std::atoi(slow_call)) {
    const long ms = std::atol(delay);
    const timespec pause{ms / 1000, (ms % 1000) * 1000000};
    ::nanosleep(&pause, nullptr);
  }
  return real(fd, operation);
}
