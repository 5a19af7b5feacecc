// tmux's own buffer, which tmux passes on to the terminal it runs in.
#pragma once

#include <string_view>

#include "clipboard/posix/deadline.h"
#include "common/failure.h"

// tmux drops a program's own OSC 52 under its default settings, but keeps
// what `load-buffer -w` is given and passes it on to the outer terminal. The
// text goes through a pipe, never into an argument list; a tmux that does not
// answer before the deadline is ended and reaped.
Outcome LoadTmuxBuffer(std::string_view text, const Deadline& deadline);
