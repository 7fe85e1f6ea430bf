/* run_many: runs a command many times in a row, each run with its standard
 * input and output redirected to files, and prints the time the runs took:
 * the wall seconds from each spawn to its reaping, summed over the runs, and
 * the children's user and system CPU seconds (getrusage(RUSAGE_CHILDREN)).
 * bench/batch_costs.sh times its samples with it, so that no shell runs
 * between the measured processes.
 *
 *   run_many [-n COUNT] [-i IN] [-o OUT] [-u FILE] -- COMMAND [ARG...]
 *   run_many -d SRCDIR DSTDIR -- COMMAND [ARG...]
 *
 * The first form runs COMMAND COUNT times (default 1), its standard input
 * IN and its standard output OUT (default /dev/null for both; OUT is opened
 * with O_CREAT | O_TRUNC, as a shell's > does); FILE, when given, is removed
 * before each run, outside the run's clock, so that every run creates it
 * anew. The second form runs COMMAND once for every file of SRCDIR, in the
 * order of their names, as `COMMAND < SRCDIR/NAME > DSTDIR/NAME`. Prints one
 * line: "runs=N wall_s=W user_s=U sys_s=S". Exits 1, naming the run, when a
 * run cannot start or does not exit with status 0. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static double seconds(struct timeval t) { return (double)t.tv_sec + (double)t.tv_usec * 1e-6; }

static void usage(void) {
  fputs(
      "usage: run_many [-n COUNT] [-i IN] [-o OUT] [-u FILE] -- COMMAND [ARG...]\n"
      "       run_many -d SRCDIR DSTDIR -- COMMAND [ARG...]\n",
      stderr);
  exit(64);
}

/* One run of argv with standard input `in` and standard output `out`; the
 * child opens both, as a shell's child does, so their cost is the child's.
 * Returns the wall seconds from the spawn to the reaping. */
static double run_once(char **argv, const char *in, const char *out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  double start = now();
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) {
    fprintf(stderr, "run_many: cannot run %s (in %s, out %s): %s\n", argv[0], in, out,
            strerror(err));
    exit(1);
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      perror("run_many: waitpid");
      exit(1);
    }
  }
  double wall = now() - start;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "run_many: %s (in %s, out %s) ended with %s %d\n", argv[0], in, out,
            WIFEXITED(status) ? "status" : "signal",
            WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    exit(1);
  }
  return wall;
}

/* Keeps every entry of the directory but the ones whose names begin with a dot. */
static int not_dot(const struct dirent *e) { return e->d_name[0] != '.'; }

int main(int argc, char **argv) {
  long count = 1;
  const char *in = "/dev/null", *out = "/dev/null", *remove_first = NULL;
  const char *src_dir = NULL, *dst_dir = NULL;
  int i = 1;
  for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
    if (i + 1 >= argc) usage();
    if (strcmp(argv[i], "-n") == 0) {
      count = strtol(argv[++i], NULL, 10);
      if (count < 1) usage();
    } else if (strcmp(argv[i], "-i") == 0) {
      in = argv[++i];
    } else if (strcmp(argv[i], "-o") == 0) {
      out = argv[++i];
    } else if (strcmp(argv[i], "-u") == 0) {
      remove_first = argv[++i];
    } else if (strcmp(argv[i], "-d") == 0 && i + 2 < argc) {
      src_dir = argv[++i];
      dst_dir = argv[++i];
    } else {
      usage();
    }
  }
  if (i + 1 >= argc) usage();
  char **command = argv + i + 1;

  struct rusage before, after;
  getrusage(RUSAGE_CHILDREN, &before);
  double wall = 0;
  long runs = 0;
  if (src_dir != NULL) {
    struct dirent **names;
    int n = scandir(src_dir, &names, not_dot, alphasort);
    if (n < 0) {
      fprintf(stderr, "run_many: %s: %s\n", src_dir, strerror(errno));
      return 1;
    }
    /* The paths are made before the clock starts, for every run at once. */
    char **ins = malloc(sizeof *ins * (size_t)n), **outs = malloc(sizeof *outs * (size_t)n);
    for (int k = 0; k < n; k++) {
      if (asprintf(&ins[k], "%s/%s", src_dir, names[k]->d_name) < 0 ||
          asprintf(&outs[k], "%s/%s", dst_dir, names[k]->d_name) < 0) {
        perror("run_many: asprintf");
        return 1;
      }
    }
    for (int k = 0; k < n; k++) wall += run_once(command, ins[k], outs[k]);
    runs = n;
  } else {
    for (long k = 0; k < count; k++) {
      if (remove_first != NULL && unlink(remove_first) < 0 && errno != ENOENT) {
        fprintf(stderr, "run_many: unlink %s: %s\n", remove_first, strerror(errno));
        return 1;
      }
      wall += run_once(command, in, out);
    }
    runs = count;
  }
  getrusage(RUSAGE_CHILDREN, &after);
  printf("runs=%ld wall_s=%.6f user_s=%.6f sys_s=%.6f\n", runs, wall,
         seconds(after.ru_utime) - seconds(before.ru_utime),
         seconds(after.ru_stime) - seconds(before.ru_stime));
  return 0;
}
