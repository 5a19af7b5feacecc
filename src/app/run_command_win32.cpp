// The command step on Windows, through the C runtime's _wsystem().
#include "app/run_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

const char* ExampleCommandLine() { return "notepad notes.txt"; }

CommandRun RunCommandArgument(int argument_count, wchar_t** arguments) {
  if (argument_count != 2) return {};
  std::fflush(nullptr);
  errno = 0;
  // The narrow system() would take the argument in the ANSI code page, where
  // every other character becomes '?', a wildcard to most commands.
  if (_wsystem(arguments[1]) == -1) {
    return {Failure{"cannot run the command", ErrnoText(errno != 0 ? errno : ENOEXEC)}};
  }
  return {};
}
