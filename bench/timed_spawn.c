/* timed_spawn: runs one command, with CALL_TIMELINE_SPAWN_NS set to the
 * CLOCK_MONOTONIC time just before the spawn (for bench/call_timeline.c),
 * its standard input from IN and its standard output into OUT (created, or
 * truncated) when given, /dev/null otherwise, and LIBRARY in its LD_PRELOAD
 * (this program's own start is left as it is); prints to standard error the
 * microseconds from the spawn to the reaping:
 *   spawned: reaped_us=R status=S
 *
 *   timed_spawn [-i IN] [-o OUT] [-p LIBRARY] -- COMMAND [ARG...] */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char **argv) {
  const char *in = "/dev/null", *out = "/dev/null", *library = NULL;
  int c;
  while ((c = getopt(argc, argv, "+i:o:p:")) != -1) {
    switch (c) {
      case 'i':
        in = optarg;
        break;
      case 'o':
        out = optarg;
        break;
      case 'p':
        library = optarg;
        break;
      default:
        return 64;
    }
  }
  if (optind >= argc) {
    fputs("usage: timed_spawn [-i IN] [-o OUT] [-p LIBRARY] -- COMMAND [ARG...]\n", stderr);
    return 64;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (library != NULL) setenv("LD_PRELOAD", library, 1);
  char spawn[32];
  const long long start = now_ns();
  snprintf(spawn, sizeof spawn, "%lld", start);
  setenv("CALL_TIMELINE_SPAWN_NS", spawn, 1);
  pid_t pid;
  if ((errno = posix_spawnp(&pid, argv[optind], &actions, NULL, argv + optind, environ)) != 0) {
    perror("timed_spawn: posix_spawn");
    return 1;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno == EINTR) continue;
    perror("timed_spawn: waitpid");
    return 1;
  }
  fprintf(stderr, "spawned: reaped_us=%.1f status=%d\n", (now_ns() - start) / 1e3,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return 0;
}
