/* pty_run: runs one command and measures it the same way for every method
 * of the comparison benchmark: wall time (CLOCK_MONOTONIC from just before
 * the fork to the reaping of the child) and peak memory (ru_maxrss of the
 * child and every descendant it waited for, from wait4), and the CPU time
 * they spent in user and in system mode.
 *
 *   pty_run [-p COLSxROWS | -s] [-C DIR] [-t SECONDS] -- PROGRAM [ARG...]
 *
 * With -p the command runs as a user would start it from a terminal
 * emulator: on a new pseudo-terminal of that size, which is its controlling
 * terminal and its standard input, output and error. The terminal's other
 * side is drained as fast as the bytes come and nothing is ever typed; the
 * bytes are counted. Without -p the command gets /dev/null as standard
 * input and output (it redirects its own files, e.g. under sh -c) and keeps
 * this program's standard error; with -s it also runs in a session of its
 * own, with no controlling terminal at all (as from cron).
 *
 * One line goes to standard output:
 *   status=0 wall_s=1.234567 user_s=0.9 sys_s=0.3 maxrss_kib=1234 tty_bytes=567 tty_bytes_per_s=459
 * status is the exit code, "sigN" for a death by signal N, or "timeout"
 * after -t ran out (the command's process group is then killed). The exit
 * status of pty_run is 0 only when the command exited with 0. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

struct options {
  int use_pty;
  int new_session;
  struct winsize size;
  const char *dir;
  double timeout_s;
  char **argv;
};

static void usage(void) {
  fputs("usage: pty_run [-p COLSxROWS | -s] [-C DIR] [-t SECONDS] -- PROGRAM [ARG...]\n", stderr);
  exit(64);
}

static struct options parse_options(int argc, char **argv) {
  struct options o = {0};
  int c;
  while ((c = getopt(argc, argv, "+p:sC:t:")) != -1) {
    switch (c) {
      case 'p': {
        unsigned cols, rows;
        if (sscanf(optarg, "%ux%u", &cols, &rows) != 2 || cols == 0 || rows == 0) usage();
        o.use_pty = 1;
        o.size.ws_col = (unsigned short)cols;
        o.size.ws_row = (unsigned short)rows;
        break;
      }
      case 's':
        o.new_session = 1;
        break;
      case 'C':
        o.dir = optarg;
        break;
      case 't':
        o.timeout_s = strtod(optarg, NULL);
        break;
      default:
        usage();
    }
  }
  if (optind >= argc || (o.use_pty && o.new_session)) usage();
  o.argv = argv + optind;
  return o;
}

static double now_s(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double seconds(struct timeval tv) { return (double)tv.tv_sec + (double)tv.tv_usec / 1e6; }

/* The child's side, between fork and exec. */
static void start_child(const struct options *o) {
  if (!o->use_pty) {
    /* Its own group, so a timeout can end a whole pipeline; with -s a new
     * session, which is a new group too. */
    if (o->new_session ? setsid() < 0 : setpgid(0, 0) < 0) _exit(126);
    int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(null_fd, 1) < 0) _exit(126);
    if (null_fd > 2) close(null_fd);
  }
  if (o->dir && chdir(o->dir) != 0) {
    fprintf(stderr, "pty_run: cd %s: %s\n", o->dir, strerror(errno));
    _exit(126);
  }
  signal(SIGPIPE, SIG_DFL);
  execvp(o->argv[0], o->argv);
  fprintf(stderr, "pty_run: %s: %s\n", o->argv[0], strerror(errno));
  _exit(127);
}

/* Reads the terminal's side until the command's side is closed by all who
 * held it (read gives EIO or 0), as a terminal emulator would. Returns the
 * bytes read; *timed_out is set when the deadline passed first. */
static long long drain(int master, double deadline, int *timed_out) {
  static char buf[1 << 16];
  long long total = 0;
  *timed_out = 0;
  for (;;) {
    int wait_ms = -1;
    if (deadline > 0) {
      double left = deadline - now_s();
      if (left <= 0) {
        *timed_out = 1;
        return total;
      }
      wait_ms = (int)(left * 1000) + 1;
    }
    struct pollfd p = {.fd = master, .events = POLLIN};
    int n = poll(&p, 1, wait_ms);
    if (n < 0) {
      if (errno == EINTR) continue;
      return total;
    }
    if (n == 0) continue; /* the deadline test above ends it */
    ssize_t got = read(master, buf, sizeof buf);
    if (got > 0) {
      total += got;
    } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
      return total; /* EIO: the last holder of the command's side closed it */
    }
  }
}

static pid_t child_pid;
static volatile sig_atomic_t timed_out_flag;

/* The command runs in its own process group (and with -p its own session),
 * so a Ctrl+C or a kill meant for the benchmark would not reach it: pass it
 * on, then go on waiting for the command's end. */
static void on_stop_signal(int sig) { kill(-child_pid, sig); }

static void on_alarm(int sig) {
  (void)sig;
  timed_out_flag = 1;
  kill(-child_pid, SIGKILL);
  kill(child_pid, SIGKILL);
}

static void pass_on_stop_signals(void) {
  struct sigaction sa = {.sa_handler = on_stop_signal};
  sigaction(SIGINT, &sa, NULL);
  sigaction(SIGTERM, &sa, NULL);
  sigaction(SIGHUP, &sa, NULL);
}

int main(int argc, char **argv) {
  struct options o = parse_options(argc, argv);
  int master = -1;
  double start = now_s();
  pid_t pid = o.use_pty ? forkpty(&master, NULL, NULL, &o.size) : fork();
  if (pid < 0) {
    perror("pty_run: fork");
    return 70;
  }
  if (pid == 0) start_child(&o);
  child_pid = pid;
  /* Also here, so the group exists before any kill; a session leader to be
   * must not be made a group leader first, or its setsid() fails. */
  if (!o.use_pty && !o.new_session) setpgid(pid, pid);
  pass_on_stop_signals();

  double deadline = o.timeout_s > 0 ? start + o.timeout_s : 0;
  long long tty_bytes = 0;
  int timed_out = 0;
  if (o.use_pty) {
    tty_bytes = drain(master, deadline, &timed_out);
    if (timed_out) on_alarm(0);
  } else if (o.timeout_s > 0) {
    struct sigaction sa = {.sa_handler = on_alarm};
    sigaction(SIGALRM, &sa, NULL);
    struct itimerval it = {
        .it_value = {.tv_sec = (time_t)o.timeout_s,
                     .tv_usec = (suseconds_t)((o.timeout_s - (time_t)o.timeout_s) * 1e6)}};
    setitimer(ITIMER_REAL, &it, NULL);
  }

  int status = 0;
  struct rusage ru;
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      perror("pty_run: wait4");
      return 70;
    }
  }
  double wall = now_s() - start;
  if (timed_out_flag) timed_out = 1;
  if (master >= 0) close(master);

  char status_text[32];
  if (timed_out)
    snprintf(status_text, sizeof status_text, "timeout");
  else if (WIFSIGNALED(status))
    snprintf(status_text, sizeof status_text, "sig%d", WTERMSIG(status));
  else
    snprintf(status_text, sizeof status_text, "%d", WEXITSTATUS(status));
  printf(
      "status=%s wall_s=%.6f user_s=%.6f sys_s=%.6f maxrss_kib=%ld tty_bytes=%lld "
      "tty_bytes_per_s=%.0f\n",
      status_text, wall, seconds(ru.ru_utime), seconds(ru.ru_stime), ru.ru_maxrss, tty_bytes,
      wall > 0 ? (double)tty_bytes / wall : 0.0);
  return (!timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0) ? 0 : 1;
}
