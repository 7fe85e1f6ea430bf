// PtySession: one program run in a pseudo-terminal of its own, its output read
// back through a terminal emulator (libvterm), as a user at a terminal sees it.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nublo::e2e {

// How long a wait gives up after when the caller names no limit. Generous, so
// that a slow machine or a sanitizer build never fails a test by itself.
inline constexpr std::chrono::milliseconds default_timeout{10000};

struct Credentials {
  uid_t uid;
  gid_t gid;
};

inline constexpr Credentials nobody{65534, 65534};

struct PtyOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  int columns = 80;
  int rows = 25;
  // Added to, or replacing, the variables the test process has.
  std::vector<std::pair<std::string, std::string>> env;
  // Removed from the environment.
  std::vector<std::string> unset_env;
  // Empty: the test process's working directory.
  std::filesystem::path working_directory;
  // When set, the program's standard input or output is this descriptor
  // instead of the terminal; the terminal stays its controlling terminal and
  // its standard error. The caller keeps ownership of the descriptor.
  int stdin_fd = -1;
  int stdout_fd = -1;
  // RLIMIT_FSIZE for the program, in bytes.
  std::optional<rlim_t> file_size_limit;
  // RLIMIT_AS for the program, in bytes, set just before it is started.
  std::optional<rlim_t> address_space_limit;
  // The program is the terminal's own: the leader of the terminal's session,
  // with no job-control shell above it, as under `xterm -e`, tmux or
  // `ssh -t`. Its process group is then orphaned, and the system discards
  // a SIGTSTP that would stop it. No stops are reported then.
  bool terminal_of_its_own = false;
  // The program is started as setsid starts it: a session of its own, the
  // terminal on its standard streams but not its controlling terminal. No
  // stops are reported then, and no hang-up reaches it as a signal.
  bool no_controlling_terminal = false;
  // The terminal's erase character (VERASE); without one, the pseudo-
  // terminal's own (127).
  std::optional<unsigned char> erase_character;
  // Whether the terminal echoes what is typed while the program has not
  // taken it (ECHO in its settings). Off for a test that types while a run
  // ends: a key that arrives once the run has put the terminal back would be
  // echoed among the run's own last bytes.
  bool echo = true;
  // The user and group the program runs as (the test must run as root).
  std::optional<Credentials> run_as;
  // Signals blocked or ignored when the program starts, as a supervisor or
  // nohup on a terminal leaves them.
  std::vector<int> blocked_signals;
  std::vector<int> ignored_signals;
};

// How a program ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(); `code` holds the status
  int code = 0;
  bool signaled = false;  // killed by a signal; `signal` holds it
  int signal = 0;

  static ExitStatus exit_code(int code) { return {true, code, false, 0}; }
  static ExitStatus killed_by(int signal) { return {false, 0, true, signal}; }
  static ExitStatus from_wait_status(int status);

  friend bool operator==(const ExitStatus&, const ExitStatus&) = default;
};

std::string describe(const ExitStatus& status);
inline void PrintTo(const ExitStatus& status, std::ostream* out) { *out << describe(status); }

// A screen position; rows and columns count from 1.
struct ScreenPos {
  int row = 1;
  int column = 1;
  friend bool operator==(const ScreenPos&, const ScreenPos&) = default;
};

inline void PrintTo(const ScreenPos& pos, std::ostream* out) {
  *out << "row " << pos.row << ", column " << pos.column;
}

enum class CursorShape { block, underline, bar };

std::string_view describe(CursorShape shape);
inline void PrintTo(CursorShape shape, std::ostream* out) { *out << describe(shape); }

// Terminal settings in hexadecimal (flags, then control characters), for
// failure messages.
std::string describe(const termios& settings);
// Whether two sets of terminal settings agree in every flag, control
// character and speed.
bool same_settings(const termios& a, const termios& b);

// Tests drive the program with keys and signals and read the screen, the
// cursor, the bells, the raw bytes, the terminal's settings and its end.
class PtySession {
 public:
  // Starts the program; throws std::runtime_error when it cannot be started
  // (including a failed exec, with the reason).
  explicit PtySession(const PtyOptions& options);
  // Kills the program (and its process group) if it still runs.
  ~PtySession();
  PtySession(PtySession&&) noexcept;
  PtySession& operator=(PtySession&&) noexcept;
  PtySession(const PtySession&) = delete;
  PtySession& operator=(const PtySession&) = delete;

  // The program's process id.
  pid_t pid() const;

  // Types bytes at the terminal. Throws when they cannot be delivered within
  // the timeout or the terminal is gone.
  void send(std::string_view bytes, std::chrono::milliseconds timeout = default_timeout);

  // Reads the program's output until `done` holds, the program has ended and
  // its output is used up, or the timeout passes. Returns whether `done` held.
  bool wait_for(const std::function<bool(const PtySession&)>& done,
                std::chrono::milliseconds timeout = default_timeout);
  // Waits until `text` (UTF-8) is shown from row and column on.
  bool wait_for_text(int row, int column, std::string_view text,
                     std::chrono::milliseconds timeout = default_timeout);
  // Waits until the program has ended and returns how; nothing on timeout.
  // All the output it wrote is read before this returns.
  std::optional<ExitStatus> wait_exit(std::chrono::milliseconds timeout = default_timeout);
  // The exit status once the end has been seen.
  std::optional<ExitStatus> exit_status() const;
  // Whether the program is stopped by a job-control signal.
  bool stopped() const;

  // Sends the program a signal, as `kill` from another terminal would.
  void signal(int sig);
  // The terminal goes away (its window is closed): the session is hung up and
  // the program receives SIGHUP, passed on as a shell does. As on a real
  // terminal, a program blocked reading the terminal may see its read end
  // (empty, or EIO) before the signal arrives; to have the signal first, call
  // signal(SIGHUP) before this. Afterwards writes to the terminal fail.
  void close_master();
  // The terminal window changes size; the program receives SIGWINCH.
  void resize(int columns, int rows);

  // The screen as shown: one row as UTF-8, with or without trailing blanks.
  std::string row_text(int row) const;
  std::string row_text_untrimmed(int row) const;
  // `length` cells from row and column on, as UTF-8.
  std::string text_at(int row, int column, int length) const;
  int columns() const;
  int rows() const;
  ScreenPos cursor() const;
  bool cursor_visible() const;
  CursorShape cursor_shape() const;
  bool cursor_blinking() const;
  // Bells the program has rung.
  int bells() const;
  // Every byte the program has sent to the terminal.
  const std::string& raw_output() const;
  // The whole screen, the cursor and the state of the run, for failure messages.
  std::string dump() const;

  // The terminal's settings now, and as they were before the program started.
  // After close_master the settings can no longer be read (throws).
  termios slave_termios() const;
  const termios& initial_termios() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace nublo::e2e
