// The process-wide state on Linux: signal dispositions and the standard descriptors.
#include "app/process_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

bool caller_ignored_pipe_signal = false;

void SetDisposition(int signal_number, void (*handler)(int), struct sigaction* previous) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, previous);
}

void OccupyClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is the closed one. Standard input is opened for
    // writing only, so that reading it still fails as reading a closed one.
    if (open("/dev/null", fd == 0 ? O_WRONLY : O_RDWR) < 0) return;
  }
}

}  // namespace

void SetUpProcess() {
  SetDisposition(SIGCHLD, SIG_DFL, nullptr);
  struct sigaction previous = {};
  SetDisposition(SIGPIPE, SIG_IGN, &previous);
  caller_ignored_pipe_signal = previous.sa_handler == SIG_IGN;
  OccupyClosedStandardDescriptors();
}

bool CallerIgnoredPipeSignal() { return caller_ignored_pipe_signal; }

void EndBySignal(int signal_number) {
  std::fflush(nullptr);
  // SIGQUIT's default action dumps core: a core of ours would only puzzle.
  const rlimit no_core = {0, 0};
  setrlimit(RLIMIT_CORE, &no_core);
  SetDisposition(signal_number, SIG_DFL, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal_number);
  sigprocmask(SIG_UNBLOCK, &only, nullptr);
  raise(signal_number);
  // Not reached; should the signal not end us all the same, the shell's code for it.
  _exit(128 + signal_number);
}
