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

// Kernels before 5.3 have no pidfd: there, a short sleep between looks.
bool WaitForEnd(pid_t child, const Deadline& deadline) {
#ifdef SYS_pidfd_open
  UniqueFd handle(static_cast<int>(syscall(SYS_pidfd_open, child, 0)));
  if (handle) return WaitUntilReady(handle.Get(), POLLIN, deadline) == 0;
#endif
  const timespec pause{0, 5'000'000};
  nanosleep(&pause, nullptr);
  return !deadline.Passed();
}

}  // namespace

std::optional<int> WaitForChildBefore(pid_t child, const Deadline& deadline) {
  for (;;) {
    int status = 0;
    pid_t ended = waitpid(child, &status, WNOHANG);
    if (ended == child) return status;
    if (ended < 0 && errno == EINTR) continue;
    if (ended < 0) return std::nullopt;
    if (!WaitForEnd(child, deadline) && deadline.Passed()) {
      errno = ETIMEDOUT;
      return std::nullopt;
    }
  }
}

void KillAndReap(pid_t child) {
  kill(child, SIGKILL);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}
