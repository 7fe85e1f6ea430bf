/* io_times: a library loaded into a copy with LD_PRELOAD that times its
 * read(), pread() and write() calls, thread by thread, to see which side of
 * a copy its time goes to. At exit it writes to standard error one line a
 * thread that made a call:
 *   io_times: thread T from F to L ms: write n=N TOTAL ms (A us a call, most M us)
 *             [write waits W ms, K over 20 us: X ms] ...
 * F and L are the start of its first call and the end of its last, in
 * milliseconds from the library's start; for each kind of call the count,
 * the time in the calls, their mean and longest, and the time between one
 * call of that kind and the next (the thread waiting or doing other work),
 * with the part of it in gaps longer than 20 us.
 *
 *   LD_PRELOAD=/path/io_times.so PROGRAM [ARG...] */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

enum { most_threads = 32, kinds = 3, long_gap_ns = 20000 };

static const char *const kind_names[kinds] = {"read", "pread", "write"};

struct kind {
  long calls;
  long long in_calls, longest, last_end, between, long_gaps_ns;
  long long_gaps;
};

struct thread {
  long long first, last;
  struct kind kind[kinds];
};

static struct thread threads[most_threads];
static atomic_int thread_count;
static _Thread_local int own = -1;
static long long start_ns;
static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_pread)(int, void *, size_t, off_t);
static ssize_t (*real_write)(int, const void *, size_t);

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

__attribute__((constructor)) static void start(void) {
  start_ns = now_ns();
  *(void **)&real_read = dlsym(RTLD_NEXT, "read");
  *(void **)&real_pread = dlsym(RTLD_NEXT, "pread64");
  *(void **)&real_write = dlsym(RTLD_NEXT, "write");
}

static void note(int kind, long long begin, long long end) {
  if (own < 0) {
    own = atomic_fetch_add(&thread_count, 1);
    if (own >= most_threads) return;
    threads[own].first = begin;
  }
  if (own >= most_threads) return;
  struct thread *t = &threads[own];
  struct kind *k = &t->kind[kind];
  if (k->calls > 0) {
    const long long gap = begin - k->last_end;
    k->between += gap;
    if (gap > long_gap_ns) {
      k->long_gaps++;
      k->long_gaps_ns += gap;
    }
  }
  k->calls++;
  k->in_calls += end - begin;
  if (end - begin > k->longest) k->longest = end - begin;
  k->last_end = end;
  t->last = end;
}

__attribute__((destructor)) static void finish(void) {
  const int count = thread_count < most_threads ? thread_count : most_threads;
  for (int i = 0; i < count; i++) {
    const struct thread *t = &threads[i];
    char line[1024];
    int n = snprintf(line, sizeof line, "io_times: thread %d from %.3f to %.3f ms:", i,
                     (t->first - start_ns) / 1e6, (t->last - start_ns) / 1e6);
    for (int k = 0; k < kinds; k++) {
      const struct kind *c = &t->kind[k];
      if (c->calls == 0 || n >= (int)sizeof line) continue;
      n += snprintf(line + n, sizeof line - (size_t)n,
                    " %s n=%ld %.1f ms (%.1f us a call, most %.0f us)", kind_names[k], c->calls,
                    c->in_calls / 1e6, c->in_calls / 1e3 / (double)c->calls, c->longest / 1e3);
      if (c->calls > 1 && n < (int)sizeof line)
        n += snprintf(line + n, sizeof line - (size_t)n,
                      " [%s waits %.1f ms, %ld over 20 us: %.1f ms]", kind_names[k],
                      c->between / 1e6, c->long_gaps, c->long_gaps_ns / 1e6);
    }
    if (n < (int)sizeof line - 1) line[n++] = '\n';
    syscall(SYS_write, 2, line, (size_t)n);
  }
}

ssize_t read(int fd, void *data, size_t size) {
  const long long begin = now_ns();
  const ssize_t got = real_read(fd, data, size);
  note(0, begin, now_ns());
  return got;
}

ssize_t pread64(int fd, void *data, size_t size, off_t offset) {
  const long long begin = now_ns();
  const ssize_t got = real_pread(fd, data, size, offset);
  note(1, begin, now_ns());
  return got;
}

ssize_t pread(int fd, void *data, size_t size, off_t offset) {
  return pread64(fd, data, size, offset);
}

ssize_t write(int fd, const void *data, size_t size) {
  const long long begin = now_ns();
  const ssize_t put = real_write(fd, data, size);
  note(2, begin, now_ns());
  return put;
}
