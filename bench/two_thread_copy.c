/* two_thread_copy: the floor of a filter that reads every byte: an
 * unfiltered copy of one file into another as a good C programmer writes it
 * with two threads. The main thread reads the input with read() into a small
 * ring of page-aligned blocks of 512 KiB; a second thread writes each block
 * with write() as soon as it is full, while the next ones are read. The bytes
 * are never looked at: what a filter adds to this is its own work.
 * bench/batch_floor.sh builds it with -O3 -march=native.
 *
 * Each side counts the blocks it has handed over. A side that must wait (the
 * reader for a free block, the writer for a full one) watches the other's
 * count for a short while and only then sleeps on a condition variable; the
 * side that hands a block over wakes the other only when it sleeps. The
 * watching spares a sleep and a wake-up at most blocks, as the batch run's
 * own helpers do; -s 0 sleeps at once, as the textbook ring does: on the
 * machine of the README's figures neither was the faster (seven runs of
 * each, 1 GiB).
 *
 *   two_thread_copy [-b KIB] [-n BLOCKS] [-s MICROSECONDS] [-o BYTES] INPUT OUTPUT
 *
 *   -b KIB           the block's size (default 512)
 *   -n BLOCKS        the blocks of the ring (default 4); with 1, the copy
 *                    reads and writes each block on the main thread alone,
 *                    for comparison
 *   -s MICROSECONDS  how long a side watches before it sleeps (default 100)
 *   -o BYTES         the copy starts BYTES into OUTPUT, a hole before it, to
 *                    see what a write that does not start on a block's
 *                    boundary costs (the output is then not the input)
 *
 * OUTPUT is created, or truncated, with mode 0666 less the umask. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { page = 4096 };

struct ring {
  unsigned char **blocks;
  size_t *lengths; /* 0: the end of the input */
  size_t count;
  atomic_size_t read;    /* blocks filled by the reader, ever */
  atomic_size_t written; /* blocks written by the writer, ever */
  atomic_int sleepers;   /* sides asleep on changed */
  pthread_mutex_t lock;
  pthread_cond_t changed;
  long spin_ns;
  int out_fd;
};

static void die(const char *what) {
  fprintf(stderr, "two_thread_copy: %s: %s\n", what, strerror(errno));
  exit(1);
}

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

static void cpu_relax(void) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ volatile("yield");
#endif
}

/* Waits until *counter differs from `seen`: watches it for up to spin_ns,
 * then sleeps. A sleeper counts itself before it looks again, and a side
 * that changes a counter looks at the sleepers after it: one of the two sees
 * the other. */
static void wait_for_change(struct ring *r, atomic_size_t *counter, size_t seen) {
  long long end = now_ns() + r->spin_ns;
  while (atomic_load(counter) == seen) {
    for (int i = 0; i < 32; i++) cpu_relax();
    if (atomic_load(counter) != seen) return;
    if (now_ns() >= end) {
      pthread_mutex_lock(&r->lock);
      atomic_fetch_add(&r->sleepers, 1);
      while (atomic_load(counter) == seen) pthread_cond_wait(&r->changed, &r->lock);
      atomic_fetch_sub(&r->sleepers, 1);
      pthread_mutex_unlock(&r->lock);
      return;
    }
  }
}

/* Adds one to *counter, and wakes the other side if it sleeps. */
static void hand_over(struct ring *r, atomic_size_t *counter) {
  atomic_fetch_add(counter, 1);
  if (atomic_load(&r->sleepers) == 0) return;
  pthread_mutex_lock(&r->lock);
  pthread_cond_broadcast(&r->changed);
  pthread_mutex_unlock(&r->lock);
}

static void write_all(int fd, const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t done = write(fd, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      die("write");
    }
    p += done;
    n -= (size_t)done;
  }
}

static void *writer(void *arg) {
  struct ring *r = arg;
  for (size_t k = 0;; k++) {
    wait_for_change(r, &r->read, k);
    size_t length = r->lengths[k % r->count];
    if (length == 0) return NULL;
    write_all(r->out_fd, r->blocks[k % r->count], length);
    hand_over(r, &r->written);
  }
}

static size_t parse_number(const char *text, size_t least) {
  char *end;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || v < least || v > (1ull << 20)) {
    fprintf(stderr, "two_thread_copy: bad number: %s\n", text);
    exit(64);
  }
  return (size_t)v;
}

int main(int argc, char **argv) {
  size_t block_size = 512 * 1024, count = 4;
  long spin_us = 100;
  off_t skew = 0;
  int c;
  while ((c = getopt(argc, argv, "b:n:s:o:")) != -1) {
    if (c == 'b')
      block_size = parse_number(optarg, 1) * 1024;
    else if (c == 'n')
      count = parse_number(optarg, 1);
    else if (c == 's')
      spin_us = (long)parse_number(optarg, 0);
    else if (c == 'o')
      skew = (off_t)parse_number(optarg, 0);
    else
      return 64;
  }
  if (argc - optind != 2) {
    fputs("usage: two_thread_copy [-b KIB] [-n BLOCKS] [-s MICROSECONDS] [-o BYTES] INPUT OUTPUT\n",
          stderr);
    return 64;
  }
  int in_fd = open(argv[optind], O_RDONLY | O_CLOEXEC);
  if (in_fd < 0) die(argv[optind]);
  int out_fd = open(argv[optind + 1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out_fd < 0) die(argv[optind + 1]);
  if (skew > 0 && lseek(out_fd, skew, SEEK_SET) < 0) die("lseek");

  static struct ring r;
  r.count = count;
  r.spin_ns = spin_us * 1000;
  r.out_fd = out_fd;
  pthread_mutex_init(&r.lock, NULL);
  pthread_cond_init(&r.changed, NULL);
  r.blocks = calloc(count, sizeof *r.blocks);
  r.lengths = calloc(count, sizeof *r.lengths);
  if (r.blocks == NULL || r.lengths == NULL) die("calloc");
  for (size_t i = 0; i < count; i++) {
    r.blocks[i] = aligned_alloc(page, (block_size + page - 1) / page * page);
    if (r.blocks[i] == NULL) die("aligned_alloc");
  }
  if (count == 1) {
    for (;;) {
      ssize_t got = read(in_fd, r.blocks[0], block_size);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) die("read");
      if (got == 0) break;
      write_all(out_fd, r.blocks[0], (size_t)got);
    }
    if (close(out_fd) != 0) die("close");
    return 0;
  }
  pthread_t thread;
  if ((errno = pthread_create(&thread, NULL, writer, &r)) != 0) die("pthread_create");

  for (size_t k = 0;; k++) {
    /* Block k's slot is free once the writer has written block k - count. */
    if (k >= count) {
      size_t done;
      while ((done = atomic_load(&r.written)) + count <= k) wait_for_change(&r, &r.written, done);
    }
    ssize_t got;
    do got = read(in_fd, r.blocks[k % count], block_size);
    while (got < 0 && errno == EINTR);
    if (got < 0) die("read");
    r.lengths[k % count] = (size_t)got;
    hand_over(&r, &r.read);
    if (got == 0) break;
  }
  if ((errno = pthread_join(thread, NULL)) != 0) die("pthread_join");
  if (close(out_fd) != 0) die("close");
  return 0;
}
