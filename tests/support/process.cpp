// Fork/exec with piped stdio and a watchdog for hangs, for the tests.
#include "support/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <utility>

#include "support/no_fork.h"

extern char** environ;

namespace clipin_test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kChunk = 64 * 1024;
constexpr auto kStopGrace = std::chrono::seconds(2);

[[noreturn]] void ThrowErrno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A pipe made while fd 0, 1 or 2 is closed could land there and be clobbered by the
// child's own dup2 calls, so those are kept open for the life of the test process.
void EnsureStandardFdsOpen() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) {
          dup2(null, fd);
          close(null);
        }
      }
    }
  });
}

void MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) ThrowErrno("pipe2");
  read_end = UniqueFd(fds[0]);
  write_end = UniqueFd(fds[1]);
}

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

std::vector<std::string> BuildEnvironment(
    const std::map<std::string, std::optional<std::string>>& overrides) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    if (overrides.count(name) == 0) result.emplace_back(text);
  }
  for (const auto& [name, value] : overrides) {
    if (value) result.push_back(name + "=" + *value);
  }
  return result;
}

std::vector<char*> PointersTo(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// The private network and mount namespaces, and the bind mounts; false with errno set.
bool MountPrivately(const RunOptions& options) {
  if (options.private_network && unshare(CLONE_NEWNET) != 0) return false;
  if (options.bind_mounts.empty()) return true;
  if (unshare(CLONE_NEWNS) != 0) return false;
  // Nothing mounted here may reach the namespace we came from.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  for (const auto& [source, target] : options.bind_mounts) {
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
  }
  return true;
}

// The process limit, then the user: the limit first, while we may still raise it.
bool BecomeUser(const RunOptions& options) {
  if (options.process_limit) {
    rlimit limit = {*options.process_limit, *options.process_limit};
    if (setrlimit(RLIMIT_NPROC, &limit) != 0) return false;
  }
  if (!options.user) return true;
  gid_t group = static_cast<gid_t>(*options.user);
  return setgroups(0, nullptr) == 0 && setgid(group) == 0 && setuid(*options.user) == 0;
}

// Runs in the forked child: only async-signal-safe calls until execve.
[[noreturn]] void ExecChild(char* const* argv, char* const* envp, int stdin_fd, int out_fd,
                            int err_fd, int fd3, int error_fd, int program_fd,
                            const RunOptions& options) {
  if (options.new_session) setsid();
  if (options.terminal) ioctl(*options.terminal, TIOCSCTTY, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl = {};
  dfl.sa_handler = SIG_DFL;
  sigaction(SIGPIPE, &dfl, nullptr);
  if (options.own_process_group) {
    // A run started in the background has the terminal's signals ignored, and would pass
    // that on to a child meant to meet them.
    setpgid(0, 0);
    sigaction(SIGINT, &dfl, nullptr);
    sigaction(SIGQUIT, &dfl, nullptr);
  }
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  for (int signal_number : options.ignored_signals) sigaction(signal_number, &ignore, nullptr);

  // Lift the fds that must survive above every target number first, so no dup2 below can
  // overwrite one of them before it has been used.
  int high_error = fcntl(error_fd, F_DUPFD_CLOEXEC, 10);
  int high_fd3 = fd3 >= 0 ? fcntl(fd3, F_DUPFD_CLOEXEC, 10) : -1;
  int high_program = program_fd >= 0 ? fcntl(program_fd, F_DUPFD_CLOEXEC, high_error + 1) : -1;
  if (stdin_fd >= 0) {
    dup2(stdin_fd, 0);
  } else {
    close(0);
  }
  dup2(out_fd, 1);
  dup2(err_fd, 2);
  if (high_fd3 >= 0) dup2(high_fd3, 3);
  unsigned first_free = high_fd3 >= 0 ? 4 : 3;
  close_range(first_free, static_cast<unsigned>(high_error) - 1, 0);
  if (high_program >= 0) {
    close_range(static_cast<unsigned>(high_error) + 1, static_cast<unsigned>(high_program) - 1, 0);
    close_range(static_cast<unsigned>(high_program) + 1, ~0U, 0);
  } else {
    close_range(static_cast<unsigned>(high_error) + 1, ~0U, 0);
  }

  bool limited = true;
  if (options.open_file_limit) {
    rlimit limit = {*options.open_file_limit, *options.open_file_limit};
    limited = setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  if (limited && MountPrivately(options) && BecomeUser(options) &&
      (!options.no_new_processes || ForbidNewProcesses())) {
    if (high_program >= 0) {
      fexecve(high_program, argv, envp);
    } else {
      execve(argv[0], argv, envp);
    }
  }
  int error = errno;
  ssize_t ignored = write(high_error, &error, sizeof error);
  (void)ignored;
  _exit(127);
}

bool ReapBefore(pid_t pid, int& status, Clock::time_point deadline, int cancel_fd,
                bool& cancelled) {
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) return true;
    if (done < 0 && errno != EINTR) return true;  // someone else reaped it
    if (Clock::now() >= deadline) return false;
    pollfd cancel = {cancel_fd, POLLIN, 0};
    if (poll(&cancel, 1, 5) > 0 && cancel_fd >= 0) {
      cancelled = true;
      return false;
    }
  }
}

}  // namespace

struct BackgroundProcess::State {
  std::string program;
  pid_t pid = -1;
  std::chrono::milliseconds hang_bound{0};
  Clock::time_point deadline;
  StdinSource stdin_source;
  UniqueFd in, out, err, cancel_read, cancel_write;

  mutable std::mutex mutex;
  std::condition_variable changed;
  std::string out_text, err_text;
  bool finished = false;
  RunResult result;
  std::thread io;

  void Run();
  bool WriteSomeInput(std::uint64_t& written);
  void ReadSome(UniqueFd& fd, std::string& into);
  void Finish(int status, bool hung);
};

bool BackgroundProcess::State::WriteSomeInput(std::uint64_t& written) {
  char chunk[kChunk];
  std::size_t length = 0;
  if (auto* bytes = std::get_if<StdinBytes>(&stdin_source)) {
    length = std::min<std::uint64_t>(kChunk, bytes->bytes.size() - written);
    std::memcpy(chunk, bytes->bytes.data() + written, length);
  } else if (auto* repeat = std::get_if<StdinRepeat>(&stdin_source)) {
    length = std::min<std::uint64_t>(kChunk, repeat->total - written);
    const std::string& pattern = repeat->pattern;
    for (std::size_t i = 0; i < length; ++i) chunk[i] = pattern[(written + i) % pattern.size()];
  }
  if (length == 0) return false;
  ssize_t n = write(in.Get(), chunk, length);
  if (n < 0) {
    if (errno == EAGAIN || errno == EINTR) return true;
    // EPIPE: the child stopped reading, which some tests expect. The blocked SIGPIPE it
    // raised is consumed so it cannot pile up.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    timespec zero = {0, 0};
    sigtimedwait(&pipe_only, nullptr, &zero);
    return false;
  }
  written += static_cast<std::uint64_t>(n);
  return true;
}

void BackgroundProcess::State::ReadSome(UniqueFd& fd, std::string& into) {
  char chunk[kChunk];
  ssize_t n = read(fd.Get(), chunk, sizeof chunk);
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
  if (n <= 0) {
    fd.Reset();
  } else {
    std::lock_guard lock(mutex);
    into.append(chunk, static_cast<std::size_t>(n));
  }
  changed.notify_all();
}

void BackgroundProcess::State::Run() {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);

  std::uint64_t written = 0;
  bool cancelled = false;
  bool hung = false;
  while (out.Get() >= 0 || err.Get() >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      hung = true;
      break;
    }
    pollfd fds[4] = {{out.Get(), POLLIN, 0},
                     {err.Get(), POLLIN, 0},
                     {in.Get(), POLLOUT, 0},
                     {cancel_read.Get(), POLLIN, 0}};
    int ready = poll(fds, 4, static_cast<int>(std::min<long long>(left.count(), 1000)));
    if (ready < 0 && errno != EINTR) break;
    if (fds[3].revents != 0) {
      cancelled = true;
      break;
    }
    if (fds[0].revents != 0) ReadSome(out, out_text);
    if (fds[1].revents != 0) ReadSome(err, err_text);
    if (fds[2].revents != 0 && !WriteSomeInput(written)) in.Reset();
  }
  in.Reset();

  int status = 0;
  bool reaped =
      !hung && !cancelled && ReapBefore(pid, status, deadline, cancel_read.Get(), cancelled);
  if (!reaped && cancelled) {
    kill(pid, SIGTERM);
    reaped = ReapBefore(pid, status, Clock::now() + kStopGrace, -1, cancelled);
  } else if (!reaped) {
    hung = true;
  }
  if (!reaped) {
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  // A grandchild may still hold the output pipes; what they carried so far is enough.
  out.Reset();
  err.Reset();
  Finish(status, hung);
}

void BackgroundProcess::State::Finish(int status, bool hung) {
  std::lock_guard lock(mutex);
  result.hung = hung;
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = std::move(out_text);
  result.err = std::move(err_text);
  finished = true;
  changed.notify_all();
}

BackgroundProcess::BackgroundProcess(RunOptions options) : state_(std::make_unique<State>()) {
  EnsureStandardFdsOpen();
  if (options.argv.empty()) throw std::invalid_argument("empty argv");
  std::vector<std::string> env = BuildEnvironment(options.env);
  std::vector<char*> envp = PointersTo(env);
  std::vector<char*> argv = PointersTo(options.argv);

  State& s = *state_;
  UniqueFd child_in, child_out, child_err, error_read, error_write;
  MakePipe(s.out, child_out);
  MakePipe(s.err, child_err);
  MakePipe(s.cancel_read, s.cancel_write);
  MakePipe(error_read, error_write);
  int stdin_fd = -1;
  if (std::holds_alternative<StdinBytes>(options.stdin_source) ||
      std::holds_alternative<StdinRepeat>(options.stdin_source)) {
    MakePipe(child_in, s.in);
    stdin_fd = child_in.Get();
  } else if (auto* given = std::get_if<StdinFd>(&options.stdin_source)) {
    stdin_fd = given->fd;
  } else if (std::holds_alternative<StdinDevNull>(options.stdin_source)) {
    child_in = UniqueFd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (child_in.Get() < 0) ThrowErrno("open /dev/null");
    stdin_fd = child_in.Get();
  }

  UniqueFd program;
  if (options.user) {
    program = UniqueFd(open(options.argv[0].c_str(), O_RDONLY | O_CLOEXEC));
    if (program.Get() < 0) ThrowErrno("open " + options.argv[0]);
  }

  s.program = options.argv[0];
  s.hang_bound = options.hang_bound;
  s.deadline = Clock::now() + options.hang_bound;
  s.pid = fork();
  if (s.pid < 0) ThrowErrno("fork");
  if (s.pid == 0) {
    ExecChild(argv.data(), envp.data(), stdin_fd, child_out.Get(), child_err.Get(),
              options.fd3.value_or(-1), error_write.Get(), program.Get(), options);
  }
  error_write.Reset();
  int exec_error = 0;
  ssize_t got;
  while ((got = read(error_read.Get(), &exec_error, sizeof exec_error)) < 0 && errno == EINTR) {
  }
  if (got > 0) {
    waitpid(s.pid, nullptr, 0);
    errno = exec_error;
    ThrowErrno("exec " + options.argv[0]);
  }
  s.stdin_source = std::move(options.stdin_source);
  for (int fd : {s.in.Get(), s.out.Get(), s.err.Get()}) {
    if (fd >= 0) SetNonBlocking(fd);
  }
  s.io = std::thread([&s] { s.Run(); });
}

BackgroundProcess::~BackgroundProcess() {
  if (state_ && state_->io.joinable()) Stop();
}

BackgroundProcess::BackgroundProcess(BackgroundProcess&&) noexcept = default;

BackgroundProcess& BackgroundProcess::operator=(BackgroundProcess&& other) noexcept {
  if (this != &other) {
    if (state_ && state_->io.joinable()) Stop();
    state_ = std::move(other.state_);
  }
  return *this;
}

pid_t BackgroundProcess::Pid() const { return state_->pid; }

bool BackgroundProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait_for(lock, timeout, [&] {
    return state_->finished || state_->out_text.find(text) != std::string::npos;
  });
  return !state_->finished && state_->out_text.find(text) != std::string::npos;
}

std::string BackgroundProcess::ErrSoFar() const {
  std::lock_guard lock(state_->mutex);
  return state_->finished ? state_->result.err : state_->err_text;
}

RunResult BackgroundProcess::Wait() {
  if (state_->io.joinable()) {
    state_->io.join();
    if (state_->result.hung) {
      ADD_FAILURE() << state_->program << " still running or holding its output after "
                    << state_->hang_bound.count() << " ms; killed";
    }
  }
  return state_->result;
}

RunResult BackgroundProcess::Stop() {
  if (state_->io.joinable()) {
    char byte = 1;
    ssize_t ignored = write(state_->cancel_write.Get(), &byte, 1);
    (void)ignored;
  }
  return Wait();
}

RunResult RunProcess(RunOptions options) { return BackgroundProcess(std::move(options)).Wait(); }

std::ostream& operator<<(std::ostream& os, const RunResult& result) {
  if (result.hung) {
    os << "hung, killed";
  } else if (result.signal != 0) {
    os << "killed by signal " << result.signal;
  } else {
    os << "exit " << result.exit_code;
  }
  constexpr std::size_t kShown = 2000;
  os << "; stderr: \"" << result.err.substr(0, kShown)
     << (result.err.size() > kShown ? "...\"" : "\"");
  return os;
}

::testing::AssertionResult ExitedWith(const RunResult& result, int code) {
  if (result.Exited(code)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "wanted exit " << code << ", got " << result;
}

uid_t SpareUser() { return static_cast<uid_t>(2'000'000'000 + getpid() % 1'000'000); }

}  // namespace clipin_test
