/* c_filter: the filter's byte work in plain C, as the benchmark's reference
 * for what a straightforward native program costs and for the expected
 * output. Reads standard input in blocks of 1 MiB, drops every byte 26,
 * writes CR LF for every byte 12, copies everything else, and writes one
 * more CR LF at the end. Spans between the two special bytes are found with
 * memchr and copied whole. With -c it prints to standard error how many
 * carriage returns it copied, form feeds it replaced and end-of-file marks it
 * dropped ("crs=N ffs=N eofs=N").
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

/* Counts the carriage returns in p[0..n). The inner loop has a fixed trip
 * count and no branch, so cc -O2 turns it into vector compares; the 8-bit
 * partial sum cannot overflow in 240 steps. */
static unsigned long long count_cr(const unsigned char *p, size_t n) {
  enum { chunk = 240 };
  unsigned long long total = 0;
  for (; n >= chunk; p += chunk, n -= chunk) {
    unsigned char sum = 0;
    for (size_t i = 0; i < chunk; i++) sum += (unsigned char)(p[i] == 13);
    total += sum;
  }
  for (size_t i = 0; i < n; i++) total += p[i] == 13;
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
  const unsigned char *ff = next_of(p, end, 12);
  const unsigned char *eof = next_of(p, end, 26);
  unsigned char *out = out_buf;
  for (;;) {
    const unsigned char *stop = ff < eof ? ff : eof;
    memcpy(out, p, (size_t)(stop - p));
    out += stop - p;
    if (stop == end) break;
    if (stop == ff) {
      *out++ = 13;
      *out++ = 10;
      form_feeds++;
      ff = next_of(stop + 1, end, 12);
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
  static const unsigned char line_end[2] = {13, 10};
  write_all(line_end, sizeof line_end);
  if (print_counts) fprintf(stderr, "crs=%llu ffs=%llu eofs=%llu\n", crs, form_feeds, eof_marks);
  return 0;
}
