// Writing the clipboard sequence to the controlling terminal, or handing the text to tmux.
#include "clipboard/osc52_clipboard.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "clipboard/osc52_sequence.h"

extern char** environ;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { Reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  int Get() const { return fd_; }
  void Reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// Writes all of `bytes`, through partial writes and interruptions. A reader
// that has gone raises SIGPIPE, which must not end us: it is held back and
// taken here, and EPIPE reported instead.
bool WriteAll(int fd, std::string_view bytes) {
  sigset_t pipe_only, previous;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, &previous);
  bool written = true;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      written = false;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  int error = errno;
  if (!written && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
    const timespec zero{0, 0};
    sigtimedwait(&pipe_only, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = error;
  return written;
}

std::string ReadAll(int fd) {
  std::string text;
  char chunk[512];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return text;
    text.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string FirstLine(std::string text) {
  text.erase(std::min(text.find('\n'), text.size()));
  return text;
}

// tmux drops a program's own OSC 52 under its default settings, but keeps
// what `load-buffer -w` is given and passes it on to the outer terminal. The
// text goes through a pipe: never into an argument list.
Outcome LoadTmuxBuffer(std::string_view text) {
  int input[2], messages[2];
  if (pipe2(input, O_CLOEXEC) != 0)
    return CannotOpenClipboard("cannot run tmux: " + ErrnoText(errno));
  Fd input_read(input[0]), input_write(input[1]);
  if (pipe2(messages, O_CLOEXEC) != 0)
    return CannotOpenClipboard("cannot run tmux: " + ErrnoText(errno));
  Fd messages_read(messages[0]), messages_write(messages[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input_read.Get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messages_write.Get(), 2);
  char* argv[] = {const_cast<char*>("tmux"), const_cast<char*>("load-buffer"),
                  const_cast<char*>("-w"), const_cast<char*>("-"), nullptr};
  pid_t tmux = 0;
  int error = posix_spawnp(&tmux, "tmux", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return CannotOpenClipboard("cannot run tmux: " + ErrnoText(error));
  input_read.Reset();
  messages_write.Reset();

  // A tmux that stops reading has failed, and says so in its status.
  WriteAll(input_write.Get(), text);
  input_write.Reset();
  std::string said = FirstLine(ReadAll(messages_read.Get()));
  int status = 0;
  while (waitpid(tmux, &status, 0) < 0) {
    if (errno != EINTR) return CannotOpenClipboard("tmux load-buffer: " + ErrnoText(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (!said.empty()) return CannotOpenClipboard("tmux load-buffer: " + said);
  if (WIFEXITED(status)) {
    return CannotOpenClipboard("tmux load-buffer exited with status " +
                               std::to_string(WEXITSTATUS(status)));
  }
  return CannotOpenClipboard("tmux load-buffer ended by signal " +
                             std::to_string(WTERMSIG(status)));
}

}  // namespace

Attempt TryPutOsc52Text(std::string_view text) {
  // Never standard output: that may be the pipe into the next program.
  Fd terminal(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC));
  if (terminal.Get() < 0) {
    if (errno == ENXIO) return PassedOver{"no controlling terminal"};
    return PassedOver{"cannot open the controlling terminal: " + ErrnoText(errno)};
  }
  if (Osc52SequenceSize(text.size()) > kLargestOsc52Sequence) {
    return CannotOpenClipboard("text too large for the terminal (" + std::to_string(text.size()) +
                               " bytes)");
  }
  if (EnvironmentValue("TMUX")) return AttemptOf(LoadTmuxBuffer(text));
  std::string sequence = Osc52Sequence(text);
  if (EnvironmentValue("STY")) sequence = WrapForScreen(sequence);
  if (!WriteAll(terminal.Get(), sequence)) {
    return CannotOpenClipboard("cannot write to the terminal: " + ErrnoText(errno));
  }
  return Served{};
}
