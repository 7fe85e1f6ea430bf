// PtySession: the program in a pseudo-terminal, read back through libvterm.
//
// Process layout, as an interactive shell would set it up:
//
//   test process ── leader (session leader, owns the terminal as its
//                   │        controlling terminal, like a login shell)
//                   └── program (its own process group, the terminal's
//                                foreground group)
//
// The leader exists so that the program's process group is not orphaned:
// the kernel throws away SIGTSTP sent to an orphaned group, so without it a
// program could never be stopped from outside. The leader passes on what a
// shell would: SIGHUP when the terminal hangs up, and the program's end as its
// own (same exit code, or death by the same signal). It reports the program's
// pid and its stops and continues through the events pipe.
//
// With terminal_of_its_own there is no leader: the program is the session
// leader itself, as a terminal's own program is, and its group is orphaned.
#include "pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace nublo::e2e {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// How often a wait looks whether the program has ended; output arriving ends
// a slice at once, so this only bounds how late an end is noticed.
constexpr milliseconds poll_slice{10};

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

void set_cloexec_nonblock(int fd, bool nonblock) {
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (nonblock) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// ---------------------------------------------------------------------------
// The child side. Everything here runs between fork and exec and uses only
// system calls on data prepared before the fork.

// Descriptors as the leader arranges them before it forks the program.
constexpr int events_fd = 3;      // leader -> test: program pid, stop and continue events
constexpr int exec_error_fd = 4;  // program -> test: why it could not start
constexpr int first_free_fd = 5;

struct StartError {
  int stage;
  int error;
};

enum Stage : int {
  stage_chdir,
  stage_rlimit,
  stage_groups,
  stage_gid,
  stage_uid,
  stage_address_space,
  stage_exec
};

const char* stage_name(int stage) {
  switch (stage) {
    case stage_chdir:
      return "chdir";
    case stage_rlimit:
      return "setrlimit";
    case stage_groups:
      return "setgroups";
    case stage_gid:
      return "setgid";
    case stage_uid:
      return "setuid";
    case stage_address_space:
      return "setrlimit RLIMIT_AS";
    default:
      return "exec";
  }
}

struct ChildPlan {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* working_directory = nullptr;
  int slave = -1;
  int stdin_fd = -1;
  int stdout_fd = -1;
  int events_write = -1;
  int exec_error_write = -1;
  std::optional<rlim_t> file_size_limit;
  std::optional<rlim_t> address_space_limit;
  std::optional<Credentials> run_as;
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
};

volatile sig_atomic_t program_pid = 0;
volatile sig_atomic_t program_stopped = 0;

// The leader's SIGHUP handler: the terminal hung up, so the program's group
// is told, as a shell does for its jobs (a stopped job is woken to see it).
void forward_hangup(int) {
  const pid_t group = program_pid;
  if (group <= 0) return;
  ::kill(-group, SIGHUP);
  if (program_stopped) ::kill(-group, SIGCONT);
}

// Signals the test process ignores would stay ignored across exec.
void default_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      ::signal(sig, SIG_DFL);
    }
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_from(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
  const long limit = std::min(::sysconf(_SC_OPEN_MAX), 65536L);
  for (long fd = first; fd < limit; ++fd) ::close(static_cast<int>(fd));
}

// Puts the terminal (or the redirections) on 0, 1 and 2 and the two report
// pipes on 3 and 4, and closes everything else.
void arrange_descriptors(const ChildPlan& plan) {
  // Move every descriptor we keep out of the way of the numbers they go to.
  const int slave = ::fcntl(plan.slave, F_DUPFD_CLOEXEC, first_free_fd);
  const int in =
      plan.stdin_fd >= 0 ? ::fcntl(plan.stdin_fd, F_DUPFD_CLOEXEC, first_free_fd) : slave;
  const int out =
      plan.stdout_fd >= 0 ? ::fcntl(plan.stdout_fd, F_DUPFD_CLOEXEC, first_free_fd) : slave;
  const int events = ::fcntl(plan.events_write, F_DUPFD_CLOEXEC, first_free_fd);
  const int exec_error = ::fcntl(plan.exec_error_write, F_DUPFD_CLOEXEC, first_free_fd);
  ::dup2(in, 0);
  ::dup2(out, 1);
  ::dup2(slave, 2);
  ::dup2(events, events_fd);
  ::dup2(exec_error, exec_error_fd);
  ::fcntl(events_fd, F_SETFD, FD_CLOEXEC);
  ::fcntl(exec_error_fd, F_SETFD, FD_CLOEXEC);
  close_from(first_free_fd);
}

[[noreturn]] void fail_start(int stage) {
  const StartError report{stage, errno};
  [[maybe_unused]] auto n = ::write(exec_error_fd, &report, sizeof report);
  ::_exit(127);
}

// The program's own settings, then the program.
[[noreturn]] void start_program(const ChildPlan& plan) {
  if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) {
    fail_start(stage_chdir);
  }
  if (plan.file_size_limit) {
    const rlimit limit{*plan.file_size_limit, *plan.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) fail_start(stage_rlimit);
  }
  if (plan.run_as) {
    if (::setgroups(0, nullptr) != 0) fail_start(stage_groups);
    if (::setgid(plan.run_as->gid) != 0) fail_start(stage_gid);
    if (::setuid(plan.run_as->uid) != 0) fail_start(stage_uid);
  }
  if (plan.address_space_limit) {
    const rlimit limit{*plan.address_space_limit, *plan.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) fail_start(stage_address_space);
  }
  for (const int sig : plan.ignored_signals) ::signal(sig, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int sig : plan.blocked_signals) sigaddset(&blocked, sig);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  ::execvpe(plan.argv[0], plan.argv.data(), plan.envp.data());
  fail_start(stage_exec);
}

[[noreturn]] void run_program(const ChildPlan& plan) {
  // Become the terminal's foreground group, as a shell makes a job; a
  // background group asking for that would get SIGTTOU, hence the block.
  ::setpgid(0, 0);
  sigset_t ttou;
  sigemptyset(&ttou);
  sigaddset(&ttou, SIGTTOU);
  ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
  ::tcsetpgrp(2, ::getpid());
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  start_program(plan);
}

// The program as the terminal's own: the session leader, whose group is the
// terminal's foreground group and has no parent in the session.
[[noreturn]] void run_as_session_leader(const ChildPlan& plan) {
  default_signals();
  arrange_descriptors(plan);
  if (::setsid() < 0 || ::ioctl(2, TIOCSCTTY, 0) != 0) ::_exit(126);
  const pid_t self = ::getpid();
  [[maybe_unused]] auto n = ::write(events_fd, &self, sizeof self);
  start_program(plan);
}

// The program as setsid starts it on a terminal: the leader of a session of
// its own, which has no controlling terminal.
[[noreturn]] void run_in_a_session_of_its_own(const ChildPlan& plan) {
  default_signals();
  arrange_descriptors(plan);
  if (::setsid() < 0) ::_exit(126);
  const pid_t self = ::getpid();
  [[maybe_unused]] auto n = ::write(events_fd, &self, sizeof self);
  start_program(plan);
}

// The leader ends as the program ended.
[[noreturn]] void end_like(int status) {
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WTERMSIG(status);
  ::signal(sig, SIG_DFL);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, sig);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

[[noreturn]] void run_leader(const ChildPlan& plan) {
  default_signals();
  arrange_descriptors(plan);
  if (::setsid() < 0 || ::ioctl(2, TIOCSCTTY, 0) != 0) ::_exit(126);

  sigset_t hup;
  sigemptyset(&hup);
  sigaddset(&hup, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &hup, nullptr);
  const pid_t program = ::fork();
  if (program < 0) ::_exit(126);
  if (program == 0) run_program(plan);
  ::setpgid(program, program);
  ::tcsetpgrp(2, program);
  ::close(exec_error_fd);
  program_pid = program;
  struct sigaction forward {};
  forward.sa_handler = forward_hangup;
  ::sigaction(SIGHUP, &forward, nullptr);
  [[maybe_unused]] auto n = ::write(events_fd, &program, sizeof program);
  ::sigprocmask(SIG_UNBLOCK, &hup, nullptr);

  for (;;) {
    int status = 0;
    if (::waitpid(program, &status, WUNTRACED | WCONTINUED) < 0) {
      if (errno == EINTR) continue;
      ::_exit(126);
    }
    if (WIFSTOPPED(status) || WIFCONTINUED(status)) {
      program_stopped = WIFSTOPPED(status) ? 1 : 0;
      const char event = WIFSTOPPED(status) ? 'S' : 'C';
      n = ::write(events_fd, &event, 1);
      continue;
    }
    end_like(status);
  }
}

// The test process's environment with the options' changes.
std::vector<std::string> child_environment(const PtyOptions& options) {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    const bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                      [&](const auto& setting) { return setting.first == name; });
    const bool removed = std::any_of(options.unset_env.begin(), options.unset_env.end(),
                                     [&](const std::string& unset) { return unset == name; });
    if (!replaced && !removed) out.emplace_back(entry);
  }
  for (const auto& [name, value] : options.env) out.push_back(name + "=" + value);
  return out;
}

// ---------------------------------------------------------------------------
// Text helpers.

void append_utf8(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

int utf8_length(std::string_view text) {
  return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

std::string escaped(std::string_view bytes) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    if (b == 27) {
      out += "\\e";
    } else if (b >= 32 && b < 127 && b != '\\') {
      out += ch;
    } else {
      out += "\\x";
      out += hex[b >> 4];
      out += hex[b & 15];
    }
  }
  return out;
}

std::string hex_number(unsigned long value) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), hex[value & 15]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

}  // namespace

// ---------------------------------------------------------------------------

ExitStatus ExitStatus::from_wait_status(int status) {
  if (WIFEXITED(status)) return exit_code(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return killed_by(WTERMSIG(status));
  return {};
}

std::string describe(const ExitStatus& status) {
  if (status.exited) return "exit code " + std::to_string(status.code);
  if (status.signaled) {
    const char* name = ::sigabbrev_np(status.signal);
    return "killed by signal " + std::to_string(status.signal) +
           (name != nullptr ? std::string(" (SIG") + name + ")" : std::string());
  }
  return "no end";
}

std::string_view describe(CursorShape shape) {
  switch (shape) {
    case CursorShape::block:
      return "block";
    case CursorShape::underline:
      return "underline";
    case CursorShape::bar:
      return "bar";
  }
  return "?";
}

std::string describe(const termios& settings) {
  std::string out = hex_number(settings.c_iflag) + ":" + hex_number(settings.c_oflag) + ":" +
                    hex_number(settings.c_cflag) + ":" + hex_number(settings.c_lflag);
  for (const cc_t c : settings.c_cc) out += ":" + hex_number(c);
  return out;
}

bool same_settings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc) &&
         ::cfgetispeed(&a) == ::cfgetispeed(&b) && ::cfgetospeed(&a) == ::cfgetospeed(&b);
}

// ---------------------------------------------------------------------------

struct PtySession::Impl {
  int columns = 0;
  int rows = 0;
  int master = -1;
  int slave = -1;   // kept open so the settings can be read, also after the end
  int events = -1;  // from the leader
  pid_t leader = -1;
  pid_t program = -1;
  termios initial{};

  VTerm* vt = nullptr;
  VTermScreen* screen = nullptr;
  VTermState* state = nullptr;
  std::string raw;
  std::string replies;  // the emulator's answers to queries, not yet sent
  int bells = 0;
  bool cursor_visible = true;
  bool cursor_blink = true;
  CursorShape cursor_shape = CursorShape::block;
  bool stopped = false;
  std::optional<ExitStatus> status;

  Impl(int columns_, int rows_);
  ~Impl();

  void open_terminal(const PtyOptions& options);
  void start(const PtyOptions& options);
  void read_start_reports(int error_read, const std::string& program_name);

  void feed(const char* bytes, std::size_t length);
  void send_replies();
  void read_output();
  void read_events();
  void reap();
  void poll_once(milliseconds timeout);
  bool wait_until(const std::function<bool()>& done, milliseconds timeout);
  std::string cells(int row, int column, int length) const;
  void kill_all();

  static int on_settermprop(VTermProp prop, VTermValue* value, void* user);
  static int on_bell(void* user);
  static void on_output(const char* bytes, std::size_t length, void* user);
};

namespace {

const VTermScreenCallbacks screen_callbacks = {
    nullptr,                            // damage
    nullptr,                            // moverect
    nullptr,                            // movecursor: read from the state on demand
    &PtySession::Impl::on_settermprop,  // settermprop
    &PtySession::Impl::on_bell,         // bell
    nullptr,                            // resize
    nullptr,                            // sb_pushline: no scrollback
    nullptr,                            // sb_popline
};

}  // namespace

PtySession::Impl::Impl(int columns_, int rows_) : columns(columns_), rows(rows_) {
  vt = vterm_new(rows, columns);
  if (vt == nullptr) throw std::runtime_error("vterm_new failed");
  vterm_set_utf8(vt, 1);
  vterm_output_set_callback(vt, &Impl::on_output, this);
  screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_set_callbacks(screen, &screen_callbacks, this);
  vterm_screen_reset(screen, 1);
  state = vterm_obtain_state(vt);
}

PtySession::Impl::~Impl() {
  kill_all();
  close_fd(master);
  close_fd(slave);
  close_fd(events);
  if (vt != nullptr) vterm_free(vt);
}

int PtySession::Impl::on_settermprop(VTermProp prop, VTermValue* value, void* user) {
  auto* self = static_cast<Impl*>(user);
  switch (prop) {
    case VTERM_PROP_CURSORVISIBLE:
      self->cursor_visible = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORBLINK:
      self->cursor_blink = value->boolean != 0;
      break;
    case VTERM_PROP_CURSORSHAPE:
      self->cursor_shape = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE
                               ? CursorShape::underline
                           : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT ? CursorShape::bar
                                                                              : CursorShape::block;
      break;
    default:
      break;
  }
  return 1;
}

int PtySession::Impl::on_bell(void* user) {
  ++static_cast<Impl*>(user)->bells;
  return 1;
}

void PtySession::Impl::on_output(const char* bytes, std::size_t length, void* user) {
  static_cast<Impl*>(user)->replies.append(bytes, length);
}

void PtySession::Impl::open_terminal(const PtyOptions& options) {
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::openpty(&master, &slave, nullptr, nullptr, &size) != 0) throw_errno("openpty");
  set_cloexec_nonblock(master, true);
  set_cloexec_nonblock(slave, false);
  if (options.erase_character || !options.echo) {
    termios settings{};
    if (::tcgetattr(slave, &settings) != 0) throw_errno("tcgetattr");
    if (options.erase_character) settings.c_cc[VERASE] = *options.erase_character;
    if (!options.echo) settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (::tcsetattr(slave, TCSANOW, &settings) != 0) throw_errno("tcsetattr");
  }
  if (::tcgetattr(slave, &initial) != 0) throw_errno("tcgetattr");
}

void PtySession::Impl::start(const PtyOptions& options) {
  if (options.argv.empty()) throw std::invalid_argument("PtySession: empty argv");
  // With SIGCHLD ignored (inherited from whatever started the tests) the
  // kernel reaps children itself and no exit status could be read.
  struct sigaction child {};
  if (::sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }
  open_terminal(options);

  int events_pipe[2];
  int error_pipe[2];
  if (::pipe2(events_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
  events = events_pipe[0];
  if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
    ::close(events_pipe[1]);
    throw_errno("pipe2");
  }

  // Everything the child needs, built before the fork.
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<std::string> argv_strings(options.argv);
  const std::string cwd = options.working_directory.string();

  ChildPlan plan;
  for (auto& a : argv_strings) plan.argv.push_back(a.data());
  plan.argv.push_back(nullptr);
  for (auto& e : env_strings) plan.envp.push_back(e.data());
  plan.envp.push_back(nullptr);
  plan.working_directory = cwd.empty() ? nullptr : cwd.c_str();
  plan.slave = slave;
  plan.stdin_fd = options.stdin_fd;
  plan.stdout_fd = options.stdout_fd;
  plan.events_write = events_pipe[1];
  plan.exec_error_write = error_pipe[1];
  plan.file_size_limit = options.file_size_limit;
  plan.address_space_limit = options.address_space_limit;
  plan.run_as = options.run_as;
  plan.blocked_signals = options.blocked_signals;
  plan.ignored_signals = options.ignored_signals;

  leader = ::fork();
  if (leader == 0) {
    if (options.terminal_of_its_own) run_as_session_leader(plan);
    if (options.no_controlling_terminal) run_in_a_session_of_its_own(plan);
    run_leader(plan);
  }
  const int fork_error = errno;
  ::close(events_pipe[1]);
  ::close(error_pipe[1]);
  if (leader < 0) {
    ::close(error_pipe[0]);
    errno = fork_error;
    throw_errno("fork");
  }
  int error_read = error_pipe[0];
  try {
    read_start_reports(error_read, options.argv[0]);
  } catch (...) {
    close_fd(error_read);
    throw;
  }
  close_fd(error_read);
}

// Reads the program's pid from the leader, then waits for the exec: the
// error pipe closes on a successful one and carries the reason otherwise.
void PtySession::Impl::read_start_reports(int error_read, const std::string& program_name) {
  const auto deadline = Clock::now() + default_timeout;
  bool timed_out = false;
  // Reads `size` bytes; false at the end of the pipe or on timeout.
  const auto read_full = [&](int fd, void* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now());
      pollfd ready{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
        timed_out = true;
        return false;
      }
      const ssize_t n = ::read(fd, static_cast<char*>(data) + got, size - got);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return got == size;
  };
  const auto fail = [&](const std::string& why) {
    kill_all();
    throw std::runtime_error(timed_out ? why + " (timed out)" : why);
  };
  pid_t pid = 0;
  if (!read_full(events, &pid, sizeof pid)) {
    fail("cannot set up a terminal session for " + program_name);
  }
  program = pid;
  ::fcntl(events, F_SETFL, ::fcntl(events, F_GETFL) | O_NONBLOCK);
  StartError report{};
  if (read_full(error_read, &report, sizeof report)) {
    fail("cannot start " + program_name + ": " + stage_name(report.stage) + ": " +
         std::strerror(report.error));
  }
  if (timed_out) fail("cannot start " + program_name);
}

void PtySession::Impl::feed(const char* bytes, std::size_t length) {
  raw.append(bytes, length);
  vterm_input_write(vt, bytes, length);
  send_replies();
}

void PtySession::Impl::send_replies() {
  while (!replies.empty() && master >= 0) {
    const ssize_t n = ::write(master, replies.data(), replies.size());
    if (n > 0) {
      replies.erase(0, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;  // the terminal is full or gone: try again with the next output
    }
  }
}

void PtySession::Impl::read_output() {
  if (master < 0) return;
  char buffer[4096];
  for (;;) {
    // A read on the master also moves what the program wrote but the kernel
    // has not yet passed on, so this finds everything written so far.
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n > 0) {
      feed(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

void PtySession::Impl::read_events() {
  if (events < 0) return;
  char buffer[64];
  for (;;) {
    const ssize_t n = ::read(events, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    for (ssize_t i = 0; i < n; ++i) stopped = buffer[i] == 'S';
  }
}

void PtySession::Impl::reap() {
  if (status || leader <= 0) return;
  int wait_status = 0;
  const pid_t done = ::waitpid(leader, &wait_status, WNOHANG);
  if (done != leader) return;
  status = ExitStatus::from_wait_status(wait_status);
  stopped = false;
  read_output();
}

void PtySession::Impl::poll_once(milliseconds timeout) {
  pollfd fds[2] = {{master, POLLIN, 0}, {events, POLLIN, 0}};
  ::poll(fds, 2, static_cast<int>(timeout.count()));
  read_output();
  read_events();
  reap();
}

bool PtySession::Impl::wait_until(const std::function<bool()>& done, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    read_output();
    read_events();
    reap();
    if (done()) return true;
    if (status) return false;  // ended, and all its output is read
    const auto now = Clock::now();
    if (now >= deadline) return false;
    poll_once(std::min(poll_slice, std::chrono::ceil<milliseconds>(deadline - now)));
  }
}

std::string PtySession::Impl::cells(int row, int column, int length) const {
  if (row < 1 || row > rows || column < 1 || length < 0 || column + length - 1 > columns) {
    throw std::out_of_range("screen position row " + std::to_string(row) + ", column " +
                            std::to_string(column) + ", length " + std::to_string(length) +
                            " is outside the " + std::to_string(columns) + "x" +
                            std::to_string(rows) + " screen");
  }
  std::string out;
  for (int c = column; c < column + length; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen, VTermPos{row - 1, c - 1}, &cell);
    if (cell.chars[0] == 0) {
      out += ' ';
    } else if (cell.chars[0] == static_cast<std::uint32_t>(-1)) {
      continue;  // the right half of a wide character
    } else {
      for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i] != 0; ++i) {
        append_utf8(out, cell.chars[i]);
      }
    }
  }
  return out;
}

// Ends a program that still runs. The program's group goes first, so that
// the leader reaps it and then ends itself: nothing is left as a zombie.
void PtySession::Impl::kill_all() {
  if (leader <= 0 || status) return;
  if (program > 0) ::kill(-program, SIGKILL);
  int wait_status = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(2);
  pid_t done = 0;
  while ((done = ::waitpid(leader, &wait_status, WNOHANG)) == 0 && Clock::now() < deadline) {
    ::poll(nullptr, 0, static_cast<int>(poll_slice.count()));
  }
  if (done != leader) {
    ::kill(-leader, SIGKILL);
    while (::waitpid(leader, &wait_status, 0) < 0 && errno == EINTR) {
    }
  }
  status = ExitStatus::from_wait_status(wait_status);
}

// ---------------------------------------------------------------------------

PtySession::PtySession(const PtyOptions& options)
    : impl_(std::make_unique<Impl>(options.columns, options.rows)) {
  impl_->start(options);
}

PtySession::~PtySession() = default;
PtySession::PtySession(PtySession&&) noexcept = default;
PtySession& PtySession::operator=(PtySession&&) noexcept = default;

pid_t PtySession::pid() const { return impl_->program; }

void PtySession::send(std::string_view bytes, std::chrono::milliseconds timeout) {
  Impl& s = *impl_;
  if (s.master < 0) throw std::logic_error("send: the terminal is closed");
  const auto deadline = Clock::now() + timeout;
  while (!bytes.empty()) {
    const ssize_t n = ::write(s.master, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) throw_errno("send");
    // The program is not reading: keep reading its output, which it may be
    // blocked on, until there is room.
    if (Clock::now() >= deadline) {
      throw std::runtime_error("send: the program took no input for the whole timeout");
    }
    pollfd fd{s.master, POLLIN | POLLOUT, 0};
    ::poll(&fd, 1, static_cast<int>(poll_slice.count()));
    s.read_output();
  }
}

bool PtySession::wait_for(const std::function<bool(const PtySession&)>& done,
                          std::chrono::milliseconds timeout) {
  return impl_->wait_until([&] { return done(*this); }, timeout);
}

bool PtySession::wait_for_text(int row, int column, std::string_view text,
                               std::chrono::milliseconds timeout) {
  const int length = utf8_length(text);
  return wait_for([&](const PtySession& s) { return s.text_at(row, column, length) == text; },
                  timeout);
}

std::optional<ExitStatus> PtySession::wait_exit(std::chrono::milliseconds timeout) {
  impl_->wait_until([this] { return impl_->status.has_value(); }, timeout);
  return impl_->status;
}

std::optional<ExitStatus> PtySession::exit_status() const { return impl_->status; }

bool PtySession::stopped() const { return impl_->stopped; }

void PtySession::signal(int sig) {
  if (impl_->status || impl_->program <= 0) return;
  if (::kill(impl_->program, sig) != 0) throw_errno("kill");
}

void PtySession::close_master() {
  Impl& s = *impl_;
  s.read_output();
  close_fd(s.master);
  close_fd(s.slave);  // hung up from here on; its settings can no longer be read
}

void PtySession::resize(int columns, int rows) {
  Impl& s = *impl_;
  if (s.master < 0) throw std::logic_error("resize: the terminal is closed");
  s.read_output();  // what was written for the old size is shown at the old size
  vterm_set_size(s.vt, rows, columns);
  s.columns = columns;
  s.rows = rows;
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  if (::ioctl(s.master, TIOCSWINSZ, &size) != 0) throw_errno("TIOCSWINSZ");
}

std::string PtySession::row_text(int row) const {
  std::string text = row_text_untrimmed(row);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string PtySession::row_text_untrimmed(int row) const {
  return impl_->cells(row, 1, impl_->columns);
}

std::string PtySession::text_at(int row, int column, int length) const {
  return impl_->cells(row, column, length);
}

int PtySession::columns() const { return impl_->columns; }
int PtySession::rows() const { return impl_->rows; }

ScreenPos PtySession::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(impl_->state, &pos);
  return {pos.row + 1, pos.col + 1};
}

bool PtySession::cursor_visible() const { return impl_->cursor_visible; }
CursorShape PtySession::cursor_shape() const { return impl_->cursor_shape; }
bool PtySession::cursor_blinking() const { return impl_->cursor_blink; }
int PtySession::bells() const { return impl_->bells; }
const std::string& PtySession::raw_output() const { return impl_->raw; }

std::string PtySession::dump() const {
  const Impl& s = *impl_;
  const ScreenPos at = cursor();
  std::string out =
      "screen " + std::to_string(s.columns) + "x" + std::to_string(s.rows) + ", cursor at row " +
      std::to_string(at.row) + ", column " + std::to_string(at.column) + " (" +
      (s.cursor_visible ? "shown" : "hidden") + ", " + std::string(describe(s.cursor_shape)) +
      "), " + std::to_string(s.bells) + " bells, " +
      (s.status ? describe(*s.status) : std::string(s.stopped ? "stopped" : "running")) + ", " +
      std::to_string(s.raw.size()) + " bytes of output\n";
  for (int row = 1; row <= s.rows; ++row) {
    const std::string number = std::to_string(row);
    out += std::string(number.size() < 3 ? 3 - number.size() : 0, ' ') + number + "|" +
           row_text(row) + "\n";
  }
  constexpr std::size_t tail = 400;
  const std::string_view raw(s.raw);
  out += "last output: " + escaped(raw.substr(raw.size() > tail ? raw.size() - tail : 0)) + "\n";
  return out;
}

termios PtySession::slave_termios() const {
  if (impl_->slave < 0) throw std::logic_error("slave_termios: the terminal is closed");
  termios settings{};
  if (::tcgetattr(impl_->slave, &settings) != 0) throw_errno("tcgetattr");
  return settings;
}

const termios& PtySession::initial_termios() const { return impl_->initial; }

}  // namespace nublo::e2e
