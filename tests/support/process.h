// Runs programs for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/posix/unique_fd.h"
#include "support/proc_info.h"

namespace clipin_test {

// What the child finds on fd 0.
struct StdinDevNull {};
struct StdinClosed {};  // fd 0 not open at all
struct StdinBytes {
  std::string bytes;
};
// `pattern` repeated until `total` bytes are written, so that huge inputs need no buffer.
struct StdinRepeat {
  std::string pattern;
  std::uint64_t total = 0;
};
// Borrowed from the caller, duplicated onto fd 0.
struct StdinFd {
  int fd = -1;
};
using StdinSource = std::variant<StdinDevNull, StdinClosed, StdinBytes, StdinRepeat, StdinFd>;

struct RunOptions {
  std::vector<std::string> argv;  // argv[0] is the program path; no PATH search
  StdinSource stdin_source;
  // A value sets the variable, nullopt removes it; the rest is inherited.
  std::map<std::string, std::optional<std::string>> env;
  // Past this the child is killed and the result marked hung: also bounds waiting for the
  // output pipes to close, so a grandchild holding them counts as a hang.
  std::chrono::milliseconds hang_bound = std::chrono::seconds(30);
  std::optional<int> fd3;  // a caller fd to hand over as the child's fd 3
  // In a session of its own the child has no controlling terminal, unless `terminal` names
  // a pty slave of the caller's to become it.
  bool new_session = false;
  std::optional<int> terminal;
  // The child leads a process group of its own, with SIGINT and SIGQUIT at their defaults,
  // so that a test can signal the group as a terminal would without hitting itself.
  bool own_process_group = false;
  // The child and all it runs cannot start processes (see no_fork.h); starting a child
  // with this fails where that cannot be arranged.
  bool no_new_processes = false;
  // Signals the child starts with ignored, as some callers hand them on.
  std::vector<int> ignored_signals;
  // RLIMIT_NOFILE for the child, soft and hard alike, as a stingy system would set it.
  std::optional<unsigned long> open_file_limit;
  // Bind mounts (source over target) in a private mount namespace of the child's own, so
  // that it meets a system whose files differ (a /bin/sh it cannot execute); needs root.
  std::vector<std::pair<std::string, std::string>> bind_mounts;
  // A network namespace of the child's own, with no interface up: whatever it looks up or
  // connects to cannot leave the machine; needs root.
  bool private_network = false;
  // The child runs as this user and group, with no supplementary groups, as setpriv would
  // make it; argv[0] is opened beforehand, so that it need not be reachable by that user.
  std::optional<uid_t> user;
  // RLIMIT_NPROC for the child, soft and hard alike: with 1, it can start no process.
  // The kernel does not enforce it on root, so this goes with `user`.
  std::optional<unsigned long> process_limit;
};

struct RunResult {
  int exit_code = -1;  // -1 unless the child exited normally
  int signal = 0;      // the signal that ended it, if one did
  bool hung = false;
  std::string out;
  std::string err;

  bool Exited(int code) const { return !hung && signal == 0 && exit_code == code; }
};

// Status and stderr, for assertion messages.
std::ostream& operator<<(std::ostream& os, const RunResult& result);

// Success when the child exited with `code`; otherwise says how it ended instead.
::testing::AssertionResult ExitedWith(const RunResult& result, int code);

// A child started now and waited for later; the destructor stops one still running.
class BackgroundProcess {
 public:
  explicit BackgroundProcess(RunOptions options);  // throws std::system_error
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;
  BackgroundProcess(BackgroundProcess&&) noexcept;
  BackgroundProcess& operator=(BackgroundProcess&&) noexcept;

  pid_t Pid() const;
  // True once `text` has shown up on stdout; false if the child ended first or time ran out.
  bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
  std::string ErrSoFar() const;
  // A hang is also reported as a test failure here, whatever the caller goes on to check.
  RunResult Wait();
  // SIGTERM, a short grace period, then SIGKILL.
  RunResult Stop();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

RunResult RunProcess(RunOptions options);

// A user id no account has and nothing else runs as, this test process's own: a process limit
// given to it counts only the processes of the run that it is given to.
uid_t SpareUser();

// The tool's own owned descriptor.
using ::UniqueFd;

}  // namespace clipin_test
