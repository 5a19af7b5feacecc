// The terminal back end's foreground: the clipboard sequence to the controlling terminal, or
// the text to tmux.
#include "clipboard/terminal/terminal_foreground.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/unique_fd.h"
#include "clipboard/terminal/osc52_sequence.h"
#include "clipboard/terminal/terminal_kind.h"
#include "clipboard/terminal/tmux_buffer.h"

Attempt TryPutOsc52Text(std::string_view text) {
  // Never standard output: that may be the pipe into the next program.
  UniqueFd terminal(open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK));
  // tmux keeps the text in its own buffer and needs no terminal of ours: a
  // script run by run-shell, or a job detached from its pane, is served too.
  bool in_tmux = EnvironmentValue("TMUX") != nullptr;
  if (terminal.Get() < 0 && !in_tmux) {
    if (errno == ENXIO) return PassedOver{"no controlling terminal"};
    return PassedOver{"cannot open the controlling terminal: " + ErrnoText(errno)};
  }
  Deadline deadline = Deadline::FromNow();
  // tmux's buffer has no limit of a terminal's: the limit is the sequence's,
  // should tmux pass the text on as one.
  if (in_tmux) return AttemptOf(LoadTmuxBuffer(text, deadline));
  TerminalEnvironment environment = CurrentTerminalEnvironment();
  if (std::optional<std::string> ignoring = TerminalIgnoringOsc52(environment)) {
    return PassedOver{"the terminal (" + *ignoring + ") ignores OSC 52"};
  }
  if (Osc52SequenceSize(text.size()) > kLargestOsc52Sequence) {
    return CannotOpenClipboard("text too large for the terminal (" + std::to_string(text.size()) +
                               " bytes)");
  }
  // The sequence is the text, encoded: its strings are out of core dumps, and cleared as
  // they are freed.
  DumpExcludedString sequence = Osc52Sequence(text);
  DumpExcludedString wrapped;
  if (environment.sty != nullptr) {
    wrapped = WrapForScreen(sequence);
  } else if (std::optional<FarMultiplexer> far = FarMultiplexerOf(environment)) {
    wrapped = ForFarMultiplexer(sequence, *far);
  }
  if (!wrapped.empty()) sequence.swap(wrapped);
  // A terminal that stops reading, or whose output is held with Ctrl-S, would
  // otherwise block us for as long as it likes.
  WaitResult written = WriteAllBefore(terminal.Get(), sequence, deadline);
  if (written.TimedOut()) {
    return CannotOpenClipboard("the terminal did not take the text " + WithinPatience());
  }
  if (written.Failed()) {
    return CannotOpenClipboard("cannot write to the terminal: " + ErrnoText(written.error));
  }
  return Served{};
}
