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

}  // namespace

Outcome LoadTmuxBuffer(std::string_view text, const Deadline& deadline) {
  Pipe input, messages;
  if (!MakePipe(input) || !MakePipe(messages)) {
    return CannotOpenClipboard("cannot run tmux: " + ErrnoText(errno));
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read.Get(), 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, messages.write.Get(), 2);
  char* argv[] = {const_cast<char*>("tmux"), const_cast<char*>("load-buffer"),
                  const_cast<char*>("-w"), const_cast<char*>("-"), nullptr};
  pid_t tmux = 0;
  int error = posix_spawnp(&tmux, "tmux", &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return CannotOpenClipboard("cannot run tmux: " + ErrnoText(error));
  input.read.Reset();
  messages.write.Reset();

  // A tmux that stops reading has failed, and says so in its status; one
  // whose server does not answer is ended, so that nothing of ours stays.
  IoError written = WriteAllBefore(input.write.Get(), text, deadline);
  input.write.Reset();
  std::string said;
  IoError read =
      written == ETIMEDOUT ? written : ReadAllBefore(messages.read.Get(), said, deadline);
  std::optional<int> status;
  if (read != ETIMEDOUT) status = WaitForChildBefore(tmux, deadline);
  if (!status && (read == ETIMEDOUT || errno == ETIMEDOUT)) {
    KillAndReap(tmux);
    return CannotOpenClipboard(DidNotAnswer("tmux"));
  }
  if (!status) return CannotOpenClipboard("tmux load-buffer: " + ErrnoText(errno));
  said = FirstLine(said);
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return std::nullopt;
  if (!said.empty()) return CannotOpenClipboard("tmux load-buffer: " + said);
  if (WIFEXITED(*status)) {
    return CannotOpenClipboard("tmux load-buffer exited with status " +
                               std::to_string(WEXITSTATUS(*status)));
  }
  return CannotOpenClipboard("tmux load-buffer ended by signal " +
                             std::to_string(WTERMSIG(*status)));
}
