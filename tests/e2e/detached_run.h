// DetachedRun: a program run as cron or a script started with setsid runs
// it: a session of its own with no controlling terminal at all, standard
// input from a descriptor the test gives (or /dev/null), standard output and
// standard error each read into a string through a pipe.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pty_session.h"

namespace nublo::e2e {

struct DetachedOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::filesystem::path working_directory;
  // Added to, or replacing, the variables the test process has; and removed.
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset_env;
  // The program's standard input; -1: /dev/null. The caller keeps it.
  int stdin_fd = -1;
  // The program's standard output; -1: a pipe read into out(). The caller
  // keeps it.
  int stdout_fd = -1;
  // The program's standard error; -1: a pipe read into err(). The caller
  // keeps it.
  int stderr_fd = -1;
  // Standard streams (0, 1, 2) closed when the program starts.
  std::vector<int> closed_streams;
  // RLIMIT_AS for the program, in bytes.
  std::optional<rlim_t> address_space_limit;
  // The program's umask; without one, the test process's.
  std::optional<mode_t> umask;
  // The user the program runs as (the test must be root to give one).
  std::optional<Credentials> run_as;
  // RLIMIT_FSIZE for the program, in bytes.
  std::optional<rlim_t> file_size_limit;
  // Signals ignored when the program starts, as nohup and a shell's
  // background job leave them.
  std::vector<int> ignored_signals;
  // Signals blocked when the program starts, as a supervisor may leave them.
  std::vector<int> blocked_signals;
};

class DetachedRun {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started.
  explicit DetachedRun(const DetachedOptions& options);
  // Kills the program's session if it still runs.
  ~DetachedRun();
  DetachedRun(const DetachedRun&) = delete;
  DetachedRun& operator=(const DetachedRun&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits until the program has ended and both its outputs are closed (by
  // it and every process it started); nothing on timeout.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = default_timeout);
  // What it wrote, once wait_exit() has seen the end.
  const std::string& out() const;
  const std::string& err() const;

  struct Impl;

 private:
  pid_t pid_ = -1;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nublo::e2e
