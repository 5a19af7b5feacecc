// Handing the text to tmux's buffer through `tmux load-buffer -w -`, on its standard input.
#include "clipboard/terminal/tmux_buffer.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "clipboard/back_end.h"
#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/child_wait.h"
#include "clipboard/posix/unique_fd.h"

extern char** environ;

namespace {

std::string FirstLine(std::string text) {
  text.erase(std::min(text.find('\n'), text.size()));
  return text;
}

// tmux's standard streams: the text's pipe, /dev/null, the messages' pipe.
class StreamActions {
 public:
  StreamActions(int input, int messages) {
    error_ = posix_spawn_file_actions_init(&actions_);
    if (error_ != 0) return;
    made_ = true;
    // A step that failed would leave tmux reading our own standard input, or
    // an empty one, and loading that as the text.
    error_ = posix_spawn_file_actions_adddup2(&actions_, input, 0);
    if (error_ == 0) {
      error_ = posix_spawn_file_actions_addopen(&actions_, 1, "/dev/null", O_WRONLY, 0);
    }
    if (error_ == 0) error_ = posix_spawn_file_actions_adddup2(&actions_, messages, 2);
  }
  ~StreamActions() {
    if (made_) posix_spawn_file_actions_destroy(&actions_);
  }
  StreamActions(const StreamActions&) = delete;
  StreamActions& operator=(const StreamActions&) = delete;

  // 0 once every step is set, else the first one's error.
  int Error() const { return error_; }
  const posix_spawn_file_actions_t* Get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  bool made_ = false;
  int error_ = 0;
};

}  // namespace

Outcome LoadTmuxBuffer(std::string_view text, const Deadline& deadline) {
  Pipe input, messages;
  if (!MakePipe(input) || !MakePipe(messages)) {
    return CannotOpenClipboard("cannot run tmux: " + ErrnoText(errno));
  }
  StreamActions actions(input.read.Get(), messages.write.Get());
  char* argv[] = {const_cast<char*>("tmux"), const_cast<char*>("load-buffer"),
                  const_cast<char*>("-w"), const_cast<char*>("-"), nullptr};
  pid_t tmux = 0;
  int error = actions.Error();
  if (error == 0) error = posix_spawnp(&tmux, "tmux", actions.Get(), nullptr, argv, environ);
  if (error != 0) return CannotOpenClipboard("cannot run tmux: " + ErrnoText(error));
  input.read.Reset();
  messages.write.Reset();

  // A tmux that stops reading has failed, and says so in its status; one
  // whose server does not answer is ended, so that nothing of ours stays.
  WaitResult written = WriteAllBefore(input.write.Get(), text, deadline);
  input.write.Reset();
  std::string said;
  WaitResult read =
      written.TimedOut() ? written : ReadAllBefore(messages.read.Get(), said, deadline);
  int status = 0;
  WaitResult ended = read.TimedOut() ? read : WaitForChildBefore(tmux, status, deadline);
  if (ended.TimedOut()) {
    KillAndReap(tmux);
    return CannotOpenClipboard(DidNotAnswer("tmux"));
  }
  if (ended.Failed()) return CannotOpenClipboard("tmux load-buffer: " + ErrnoText(ended.error));
  said = FirstLine(said);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  if (!said.empty()) return CannotOpenClipboard("tmux load-buffer: " + said);
  if (WIFEXITED(status)) {
    return CannotOpenClipboard("tmux load-buffer exited with status " +
                               std::to_string(WEXITSTATUS(status)));
  }
  return CannotOpenClipboard("tmux load-buffer ended by signal " +
                             std::to_string(WTERMSIG(status)));
}
