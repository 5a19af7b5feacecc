// The terminal back end: the text goes to the terminal's clipboard by OSC 52, or through tmux.
#pragma once

#include <string_view>

#include "clipboard/back_end.h"

// Inside tmux ($TMUX set), hands the text, whatever its size, to
// `tmux load-buffer -w -` on its standard input, with or without a controlling
// terminal. Otherwise passes over when no controlling terminal can be opened,
// or when the environment names a terminal known to drop the sequence
// (TerminalIgnoringOsc52); inside GNU screen ($STY set), writes the sequence
// in DCS chunks to /dev/tty; where TERM names a multiplexer beyond ssh, in the
// forms ForFarMultiplexer gives; elsewhere the bare sequence. Terminals keep
// the text themselves, so nothing stays in the background; they never confirm
// it, so a text whose sequence exceeds kLargestOsc52Sequence is refused up
// front.
Attempt TryPutOsc52Text(std::string_view text);
