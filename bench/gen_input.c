/* gen_input: writes the comparison benchmark's input, the same bytes for the
 * same size and seed on every machine: text lines of words with CR LF line
 * ends and lengths drawn from 0 to 120 characters, a form feed (12) after
 * every 60th line, and an end-of-file mark (26) at every 5000th byte of the
 * file, wherever it falls. The file is cut at exactly SIZE bytes.
 *
 *   gen_input SIZE SEED > file */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

static uint64_t rng_state;

/* xorshift64*: small, fast and fully determined by the seed. */
static uint32_t next_random(void) {
  rng_state ^= rng_state >> 12;
  rng_state ^= rng_state << 25;
  rng_state ^= rng_state >> 27;
  return (uint32_t)((rng_state * 0x2545F4914F6CDD1DULL) >> 32);
}

static unsigned char buf[1 << 20];
static size_t buf_len;
static uint64_t written, limit;

static void flush_buf(void) {
  if (buf_len > 0 && fwrite(buf, 1, buf_len, stdout) != buf_len) {
    perror("gen_input: write");
    exit(1);
  }
  buf_len = 0;
}

static void put_raw(unsigned char c) {
  if (written == limit) return;
  buf[buf_len++] = c;
  written++;
  if (buf_len == sizeof buf) flush_buf();
}

/* Puts one byte of text; an end-of-file mark goes first where one is due. */
static void put(unsigned char c) {
  if (written % 5000 == 4999) put_raw(26);
  put_raw(c);
}

static void put_line(void) {
  /* Letters in order of frequency; the square of a uniform pick favours the first. */
  static const char letters[] = "etaoinshrdlucmfwypvbgkjqxz";
  static const char marks[] = ".,;:!?-()'\"0123456789";
  /* Mostly medium lines, some empty, some long. */
  uint32_t r = next_random() % 100;
  uint32_t length = r < 8 ? 0 : r < 90 ? 20 + next_random() % 60 : 80 + next_random() % 41;
  uint32_t word_left = 1 + next_random() % 9;
  for (uint32_t i = 0; i < length; i++) {
    if (word_left == 0) {
      put(' ');
      word_left = 1 + next_random() % 9;
      continue;
    }
    uint32_t pick = next_random() % 64;
    unsigned char c = pick < 60 ? (unsigned char)letters[pick * pick / 134]
                                : (unsigned char)marks[next_random() % (sizeof marks - 1)];
    if (i == 0) c = (unsigned char)(c >= 'a' && c <= 'z' ? c - 32 : c);
    put(c);
    word_left--;
  }
  put(13);
  put(10);
}

int main(int argc, char **argv) {
  if (argc != 3) {
    fputs("usage: gen_input SIZE SEED > file\n", stderr);
    return 64;
  }
  limit = strtoull(argv[1], NULL, 10);
  rng_state = strtoull(argv[2], NULL, 10) | 1;
  for (uint64_t line = 1; written < limit; line++) {
    put_line();
    if (line % 60 == 0) put(12);
  }
  flush_buf();
  return fflush(stdout) == 0 ? 0 : 1;
}
