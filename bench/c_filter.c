/* c_filter: the filter's byte work in C as a good C programmer writes it,
 * the benchmark's reference for what a native program costs and the source
 * of the expected output. Reads standard input with read() in blocks of
 * 1 MiB, counts the carriage returns with a plain loop, finds the next form
 * feed (12) and the next end-of-file mark (26) with memchr, copies the spans
 * between them with memcpy, writes CR LF for every form feed, drops every
 * mark, and writes each block's output with one write(); one more CR LF goes
 * out at the end. compare.sh builds it with -O3 -march=native. With -c it
 * prints to standard error how many carriage returns it copied, form feeds
 * it replaced and end-of-file marks it dropped ("crs=N ffs=N eofs=N").
 *
 *   c_filter [-c] < input > output */
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

enum { block_size = 1 << 20 };

static unsigned char in_buf[block_size];
/* Every input byte gives at most two output bytes. */
static unsigned char out_buf[2 * block_size];

/* One write() for the whole block, unless the system takes fewer bytes. */
static void write_all(const unsigned char *p, size_t n) {
  while (n > 0) {
    ssize_t done = write(1, p, n);
    if (done < 0) {
      if (errno == EINTR) continue;
      perror("c_filter: write");
      exit(1);
    }
    p += done;
    n -= (size_t)done;
  }
}

static size_t count_cr(const unsigned char *p, size_t n) {
  size_t total = 0;
  for (size_t i = 0; i < n; i++) total += p[i] == '\r';
  return total;
}

/* The next byte `c` at or after `from`, or `end` when there is none. */
static const unsigned char *next_of(const unsigned char *from, const unsigned char *end, int c) {
  const unsigned char *hit = memchr(from, c, (size_t)(end - from));
  return hit ? hit : end;
}

static unsigned long long form_feeds, eof_marks;

/* Filters one block into out_buf; returns the output length. */
static size_t filter_block(const unsigned char *p, size_t n) {
  const unsigned char *end = p + n;
  const unsigned char *ff = next_of(p, end, '\f');
  const unsigned char *eof = next_of(p, end, 26);
  unsigned char *out = out_buf;
  for (;;) {
    const unsigned char *stop = ff < eof ? ff : eof;
    memcpy(out, p, (size_t)(stop - p));
    out += stop - p;
    if (stop == end) break;
    if (stop == ff) {
      *out++ = '\r';
      *out++ = '\n';
      form_feeds++;
      ff = next_of(stop + 1, end, '\f');
    } else {
      eof_marks++;
      eof = next_of(stop + 1, end, 26);
    }
    p = stop + 1;
  }
  return (size_t)(out - out_buf);
}

int main(int argc, char **argv) {
  int print_counts = argc > 1 && strcmp(argv[1], "-c") == 0;
  unsigned long long crs = 0;
  for (;;) {
    ssize_t got = read(0, in_buf, block_size);
    if (got < 0) {
      if (errno == EINTR) continue;
      perror("c_filter: read");
      return 1;
    }
    if (got == 0) break;
    crs += count_cr(in_buf, (size_t)got);
    write_all(out_buf, filter_block(in_buf, (size_t)got));
  }
  static const unsigned char line_end[2] = {'\r', '\n'};
  write_all(line_end, sizeof line_end);
  if (print_counts) fprintf(stderr, "crs=%llu ffs=%llu eofs=%llu\n", crs, form_feeds, eof_marks);
  return 0;
}
