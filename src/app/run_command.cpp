// The command step, through the C runtime's system().
#include "app/run_command.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

Outcome RunCommandArgument(int argument_count, char** arguments) {
  if (argument_count != 2) return std::nullopt;
  std::fflush(nullptr);
  errno = 0;
  if (std::system(arguments[1]) == -1) {
    return Failure{"cannot run the command", ErrnoText(errno != 0 ? errno : ENOEXEC)};
  }
  return std::nullopt;
}
