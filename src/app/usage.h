// What `clipin --help` and `clipin --version` print.
#pragma once

#include <string_view>

#include "common/failure.h"

std::string_view UsageText();
std::string_view VersionText();

// True when the one argument is exactly `option` ("--help"): only then is it
// not a command line. No command line can mean these two words, which no
// command is named.
template <typename Char>
bool IsOnlyArgument(int argument_count, Char** arguments, std::string_view option) {
  if (argument_count != 2) return false;
  const Char* given = arguments[1];
  for (char c : option) {
    if (*given++ != static_cast<Char>(c)) return false;
  }
  return *given == Char{};
}

// Writes `text` to standard output, to its end: "cannot write standard output" otherwise.
Outcome WriteStandardOutput(std::string_view text);
