// What the environment tells of the terminal the sequence goes to: a multiplexer beyond ssh,
// or a terminal known to ignore the sequence.
#pragma once

#include <optional>
#include <string>

#include "clipboard/terminal/osc52_sequence.h"

// The variables that tell, each null when unset or empty.
struct TerminalEnvironment {
  const char* term = nullptr;
  const char* sty = nullptr;  // inside GNU screen
  const char* term_program = nullptr;
  const char* vte_version = nullptr;
  const char* konsole_version = nullptr;
};

TerminalEnvironment CurrentTerminalEnvironment();

// The multiplexer on the far side of ssh that TERM names (screen*, tmux*)
// when STY is not set; nullopt when TERM names none.
std::optional<FarMultiplexer> FarMultiplexerOf(const TerminalEnvironment& environment);

// The terminal, as a message names it ("VTE 0.70.6"), when it is known to
// ignore OSC 52 and nothing between takes the sequence; nullopt where it may
// or may not take it.
std::optional<std::string> TerminalIgnoringOsc52(const TerminalEnvironment& environment);
