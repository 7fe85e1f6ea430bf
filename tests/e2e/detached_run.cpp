// DetachedRun: fork, a new session, the descriptors, exec; two threads read
// the outputs.
#include "detached_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <thread>

// Starts a program in a session of its own, gathers what it writes to standard output and standard
// error, and reports how it ended. The constructor builds the argument and environment arrays,
// makes two pipes and forks; the child sets up signals, descriptors and limits before exec, while
// the parent starts one thread per pipe to fill the strings in Impl. Those strings belong to the
// threads until wait_exit has reaped the child and joined them, so out() and err() are to be read
// after it has returned a status.
extern char** environ;

namespace nublo::e2e {

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

// Reads `fd` to its end into `text`, then closes it.
void read_all(int fd, std::string& text) {
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      text.append(buffer, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fd);
}

// Between fork and exec: system calls only, on data made before the fork.
// The test process's environment with the options' changes.
std::vector<std::string> child_environment(const DetachedOptions& options) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    // A name in either list drops the inherited entry, so a changed variable does not appear
    // twice. A name in both lists still ends up set, because the new values are appended last.
    bool replaced = false;
    for (const auto& [set, value] : options.env) replaced = replaced || set == name;
    for (const auto& unset : options.unset_env) replaced = replaced || unset == name;
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : options.env) env.push_back(name + "=" + value);
  return env;
}

[[noreturn]] void run_child(char* const* argv, char* const* envp, const char* directory, int in,
                            int out, int err, const DetachedOptions& options) {
  ::setsid();
  // Ignored signals outlive exec, so those the test process inherited would reach the program.
  // Handlers need no reset: exec does that.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction current {};
    if (::sigaction(sig, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
      ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int sig : options.ignored_signals) ::signal(sig, SIG_IGN);
  sigset_t blocked;
  sigemptyset(&blocked);
  for (const int sig : options.blocked_signals) sigaddset(&blocked, sig);
  ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
  if (in < 0) in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Out of the way of 0 to 2 first, then onto them.
  in = ::fcntl(in, F_DUPFD_CLOEXEC, 3);
  // Without this move, dup2(in, 0) could overwrite an output that was itself descriptor 0. The
  // dup2 copies lack close-on-exec, so they survive exec.
  out = ::fcntl(out, F_DUPFD_CLOEXEC, 3);
  err = ::fcntl(err, F_DUPFD_CLOEXEC, 3);
  if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0)
    ::_exit(126);
  ::close_range(3, ~0U, 0);
  for (const int closed : options.closed_streams) ::close(closed);
  if (directory != nullptr && ::chdir(directory) != 0) ::_exit(126);
  if (options.file_size_limit) {
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
  }
  if (options.address_space_limit) {
    const rlimit limit{*options.address_space_limit, *options.address_space_limit};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(126);
  }
  if (options.umask) ::umask(*options.umask);
  // Groups and gid go before uid: once setuid has given up root, the other two calls would be
  // refused.
  if (options.run_as) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(options.run_as->gid) != 0 ||
        ::setuid(options.run_as->uid) != 0)
      ::_exit(126);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

}  // namespace

struct DetachedRun::Impl {
  std::string out;
  std::string err;
  std::thread out_reader;
  std::thread err_reader;
  // Empty until the child is reaped. Once it is set, pid_ may belong to another process and must
  // not be signalled or waited for.
  std::optional<ExitStatus> status;
};

DetachedRun::DetachedRun(const DetachedOptions& options) : impl_(std::make_unique<Impl>()) {
  if (options.argv.empty()) throw std::invalid_argument("DetachedRun: empty argv");
  // If SIGCHLD stayed ignored, the kernel would discard the child's status and waitpid would fail.
  struct sigaction child {};
  if (::sigaction(SIGCHLD, nullptr, &child) == 0 && child.sa_handler == SIG_IGN)
    ::signal(SIGCHLD, SIG_DFL);
  std::vector<std::string> argv_strings(options.argv);
  // These pointers reach into argv_strings, which must stay unchanged until the fork.
  std::vector<char*> argv;
  for (auto& a : argv_strings) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env_strings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string directory = options.working_directory.string();

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw_errno("pipe2");
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ::close(out_pipe[0]);
    ::close(out_pipe[1]);
    throw_errno("pipe2");
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    // When the caller supplies a descriptor, nobody writes to that pipe; its reader meets the end
    // at once and the string stays empty.
    run_child(argv.data(), envp.data(), directory.empty() ? nullptr : directory.c_str(),
              options.stdin_fd, options.stdout_fd >= 0 ? options.stdout_fd : out_pipe[1],
              options.stderr_fd >= 0 ? options.stderr_fd : err_pipe[1], options);
  }
  // The closes below may change errno, so fork's error is kept first.
  const int fork_error = errno;
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  if (pid_ < 0) {
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    errno = fork_error;
    throw_errno("fork");
  }
  impl_->out_reader = std::thread(read_all, out_pipe[0], std::ref(impl_->out));
  impl_->err_reader = std::thread(read_all, err_pipe[0], std::ref(impl_->err));
}

DetachedRun::~DetachedRun() {
  if (!impl_->status) {
    // The program leads its own session and group: everything it started
    // goes with it.
    ::kill(-pid_, SIGKILL);
    int ignored = 0;
    while (::waitpid(pid_, &ignored, 0) < 0 && errno == EINTR) {
    }
  }
  if (impl_->out_reader.joinable()) impl_->out_reader.join();
  if (impl_->err_reader.joinable()) impl_->err_reader.join();
}

void DetachedRun::signal(int sig) {
  if (!impl_->status) ::kill(pid_, sig);
}

std::optional<ExitStatus> DetachedRun::wait_exit(std::chrono::milliseconds timeout) {
  if (impl_->status) return impl_->status;
  const auto deadline = Clock::now() + timeout;
  int wait_status = 0;
  pid_t done = 0;
  // Checks every 10 ms, and at least once even with a zero timeout.
  while ((done = ::waitpid(pid_, &wait_status, WNOHANG)) == 0 && Clock::now() < deadline)
    ::poll(nullptr, 0, 10);
  // On a timeout the program runs on, and wait_exit may be called again.
  if (done != pid_) return std::nullopt;
  impl_->status = ExitStatus::from_wait_status(wait_status);
  // The outputs end when the last process holding them has ended.
  impl_->out_reader.join();
  impl_->err_reader.join();
  return impl_->status;
}

const std::string& DetachedRun::out() const { return impl_->out; }
const std::string& DetachedRun::err() const { return impl_->err; }

}  // namespace nublo::e2e
