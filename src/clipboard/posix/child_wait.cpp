// Waiting for a child through a descriptor that becomes readable when it ends.
#include "clipboard/posix/child_wait.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/unique_fd.h"

namespace {

// Waits until the child may have ended or the deadline has passed. Kernels
// before 5.3 have no pidfd, and a poll may fail (memory short): there, a short
// sleep between looks, so that the caller's loop never spins.
void WaitForEnd(pid_t child, const Deadline& deadline) {
#ifdef SYS_pidfd_open
  UniqueFd handle(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  if (handle) {
    if (!WaitUntilReady(handle.Get(), POLLIN, deadline).Failed()) return;
  }
#endif
  const timespec pause{0, 5'000'000};
  nanosleep(&pause, nullptr);
}

}  // namespace

WaitResult WaitForChildBefore(pid_t child, int& status, const Deadline& deadline) {
  for (;;) {
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return kWaitDone;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return WaitFailed(errno);
    if (deadline.Passed()) return kWaitTimedOut;
    WaitForEnd(child, deadline);
  }
}

void KillAndReap(pid_t child) {
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}
