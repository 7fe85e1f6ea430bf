/* call_timeline: a library loaded into a program with LD_PRELOAD that
 * times its start and its calls into the C library, for
 * bench/startup_profile.sh. It notes the time of its own initialiser (after
 * the loader and the C library's, before the program's), of main's start
 * (by wrapping __libc_start_main), of every call to the functions below
 * (start and length), and of its finaliser (at exit, after the program's
 * own). The functions are looked up when it starts, so that no lookup falls
 * inside what it measures.
 *
 * At exit it writes to standard error one line,
 *   timeline: spawn_us=S init_us=I main_us=M exit_us=E calls=N call_us=C printed_us=P
 * S its initialiser, M main's start and E its finaliser, each in
 * microseconds from the spawn (the CALL_TIMELINE_SPAWN_NS environment
 * variable, a CLOCK_MONOTONIC time in nanoseconds, as bench/timed_spawn.c
 * sets it); I = M - S; the N calls took C microseconds in all; P when the
 * line was written. With CALL_TIMELINE_LIST=1 each call comes first on a
 * line of its own: "at_us gap_us name length_us". */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

enum { most_calls = 4096 };

struct call {
  const char *name;
  long long start, end;
};

static struct call calls[most_calls];
static int call_count;
static long long spawn_ns, init_ns, main_ns;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void note(const char *name, long long start) {
  if (call_count < most_calls) calls[call_count++] = (struct call){name, start, now_ns()};
}

static void *real_read, *real_write, *real_close, *real_flock, *real_lseek, *real_fstat, *real_stat,
    *real_lstat, *real_sigaction, *real_sigprocmask, *real_pthread_sigmask, *real_umask, *real_open,
    *real_openat, *real_fcntl;

__attribute__((constructor)) static void start(void) {
  init_ns = now_ns();
  const char *spawn = getenv("CALL_TIMELINE_SPAWN_NS");
  spawn_ns = spawn ? atoll(spawn) : init_ns;
  real_read = dlsym(RTLD_NEXT, "read");
  real_write = dlsym(RTLD_NEXT, "write");
  real_close = dlsym(RTLD_NEXT, "close");
  real_flock = dlsym(RTLD_NEXT, "flock");
  real_lseek = dlsym(RTLD_NEXT, "lseek");
  real_fstat = dlsym(RTLD_NEXT, "fstat");
  real_stat = dlsym(RTLD_NEXT, "stat");
  real_lstat = dlsym(RTLD_NEXT, "lstat");
  real_sigaction = dlsym(RTLD_NEXT, "sigaction");
  real_sigprocmask = dlsym(RTLD_NEXT, "sigprocmask");
  real_pthread_sigmask = dlsym(RTLD_NEXT, "pthread_sigmask");
  real_umask = dlsym(RTLD_NEXT, "umask");
  real_open = dlsym(RTLD_NEXT, "open");
  real_openat = dlsym(RTLD_NEXT, "openat");
  real_fcntl = dlsym(RTLD_NEXT, "fcntl");
}

/* Written by the system call itself, so that the report is not a call. */
static void say(const char *text, int length) { syscall(SYS_write, 2, text, (size_t)length); }

__attribute__((destructor)) static void finish(void) {
  long long exit_ns = now_ns(), total = 0, previous = main_ns;
  char line[200];
  const int count = call_count;
  call_count = most_calls; /* nothing more is noted */
  for (int i = 0; i < count; i++) {
    total += calls[i].end - calls[i].start;
    if (getenv("CALL_TIMELINE_LIST") == NULL) continue;
    int n = snprintf(line, sizeof line, "%9.1f %7.1f %-16s %7.1f\n",
                     (calls[i].start - spawn_ns) / 1e3, (calls[i].start - previous) / 1e3,
                     calls[i].name, (calls[i].end - calls[i].start) / 1e3);
    previous = calls[i].end;
    say(line, n);
  }
  int n =
      snprintf(line, sizeof line,
               "timeline: spawn_us=%.1f init_us=%.1f main_us=%.1f exit_us=%.1f calls=%d "
               "call_us=%.1f printed_us=%.1f\n",
               (init_ns - spawn_ns) / 1e3, (main_ns - init_ns) / 1e3, (main_ns - spawn_ns) / 1e3,
               (exit_ns - spawn_ns) / 1e3, count, total / 1e3, (now_ns() - spawn_ns) / 1e3);
  say(line, n);
}

typedef int main_function(int, char **, char **);
static main_function *real_main;

static int timed_main(int argc, char **argv, char **envp) {
  main_ns = now_ns();
  return real_main(argc, argv, envp);
}

int __libc_start_main(main_function *main, int argc, char **argv, void (*init)(void),
                      void (*fini)(void), void (*rtld_fini)(void), void *stack_end) {
  int (*real)(main_function *, int, char **, void (*)(void), void (*)(void), void (*)(void),
              void *) = dlsym(RTLD_NEXT, "__libc_start_main");
  real_main = main;
  return real(timed_main, argc, argv, init, fini, rtld_fini, stack_end);
}

#define TIMED(result, name, params, args) \
  result name params {                    \
    result(*real) params = real_##name;   \
    const long long start = now_ns();     \
    const result value = real args;       \
    note(#name, start);                   \
    return value;                         \
  }

TIMED(ssize_t, read, (int fd, void *data, size_t size), (fd, data, size))
TIMED(ssize_t, write, (int fd, const void *data, size_t size), (fd, data, size))
TIMED(int, close, (int fd), (fd))
TIMED(int, flock, (int fd, int operation), (fd, operation))
TIMED(off_t, lseek, (int fd, off_t offset, int whence), (fd, offset, whence))
TIMED(int, fstat, (int fd, struct stat *st), (fd, st))
TIMED(int, stat, (const char *path, struct stat *st), (path, st))
TIMED(int, lstat, (const char *path, struct stat *st), (path, st))
TIMED(int, sigaction, (int signal, const struct sigaction *action, struct sigaction *old),
      (signal, action, old))
TIMED(int, sigprocmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))
TIMED(int, pthread_sigmask, (int how, const sigset_t *set, sigset_t *old), (how, set, old))
TIMED(mode_t, umask, (mode_t mask), (mask))

int open(const char *path, int flags, ...) {
  int (*real)(const char *, int, ...) = real_open;
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (mode_t)va_arg(rest, int);
  va_end(rest);
  const long long start = now_ns();
  const int fd = real(path, flags, mode);
  note("open", start);
  return fd;
}

int openat(int dir, const char *path, int flags, ...) {
  int (*real)(int, const char *, int, ...) = real_openat;
  va_list rest;
  va_start(rest, flags);
  const mode_t mode = (mode_t)va_arg(rest, int);
  va_end(rest);
  const long long start = now_ns();
  const int fd = real(dir, path, flags, mode);
  note("openat", start);
  return fd;
}

int fcntl(int fd, int command, ...) {
  int (*real)(int, int, ...) = real_fcntl;
  va_list rest;
  va_start(rest, command);
  const long argument = va_arg(rest, long);
  va_end(rest);
  const long long start = now_ns();
  const int result = real(fd, command, argument);
  note("fcntl", start);
  return result;
}
