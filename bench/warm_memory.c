/* warm_memory: touches SIZE bytes of fresh memory, one write a page, and
 * gives them back. Run untimed before each measured run of the comparison
 * benchmark: on a virtual machine the host may take back free memory after
 * a while (free page reporting, a balloon), and the next program to get
 * those pages, as the page cache of the output it writes, then pays for the
 * host's page faults. Touched just before the run, the pages it gets are
 * ones the host has just given, whatever ran or slept before.
 *
 * The memory is asked for in huge pages where the system gives them. The
 * host takes back free memory in large runs of pages (free page reporting),
 * and a write of a large aligned block is put in the page cache in large
 * runs too; pages touched one at a time come from the small free runs first
 * and leave the large ones as the host took them: a copy in 512 KiB blocks
 * then took twice as long in one run out of two.
 *
 *   warm_memory SIZE */
#include <stdio.h>
#include <stdlib.h>
#include <sys/mman.h>

int main(int argc, char **argv) {
  if (argc != 2) {
    fputs("usage: warm_memory SIZE\n", stderr);
    return 64;
  }
  size_t size = strtoull(argv[1], NULL, 10);
  if (size == 0) return 0;
  char *p = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) {
    perror("warm_memory: mmap");
    return 1;
  }
  /* Where huge pages are not to be had, the pages are touched one by one. */
  (void)madvise(p, size, MADV_HUGEPAGE);
  for (size_t i = 0; i < size; i += 4096) p[i] = 1;
  return munmap(p, size) == 0 ? 0 : 1;
}
