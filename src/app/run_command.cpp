// The command step, through the C runtime's system().
#include "app/run_command.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

Outcome RunCommandArgument(int argument_count, char** arguments) {
  if (argument_count != 2) return std::nullopt;
  std::fflush(nullptr);
#ifdef SIGCHLD
  // A caller that ignores SIGCHLD hands that on, and the system then reaps the
  // command itself: system() would find nothing to wait for and fail, though
  // the command ran.
  std::signal(SIGCHLD, SIG_DFL);
#endif
  errno = 0;
  if (std::system(arguments[1]) == -1) {
    return Failure{"cannot run the command", ErrnoText(errno != 0 ? errno : ENOEXEC)};
  }
  return std::nullopt;
}
