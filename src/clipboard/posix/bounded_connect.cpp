// connect() bounded by the socket's own send timeout, which Linux applies to the connection
// itself: no timer, no signal, no second thread.
#include "clipboard/posix/bounded_connect.h"

#include <poll.h>
#include <sys/time.h>

#include <cerrno>

namespace {

// A send timeout of `milliseconds`. At least 1 ms while time is left: 0
// would mean no bound at all.
void SetSendTimeout(int fd, int milliseconds) {
  timeval timeout{milliseconds / 1000, (milliseconds % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

// A TCP connection whose connect() was interrupted goes on in the background: it is done
// once the socket is writable, and SO_ERROR says how it went.
WaitResult FinishInBackground(int fd, const Deadline& deadline) {
  if (WaitResult ready = WaitUntilReady(fd, POLLOUT, deadline); !ready.Done()) return ready;
  int error = 0;
  socklen_t size = sizeof error;
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return WaitFailed(errno);
  return error == 0 ? kWaitDone : WaitFailed(error);
}

}  // namespace

WaitResult ConnectBefore(int family, const sockaddr* address, socklen_t size, UniqueFd& connected,
                         const Deadline& deadline) {
  UniqueFd fd(socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return WaitFailed(errno);
  for (;;) {
    int left = deadline.MillisecondsLeft();
    if (left == 0) return kWaitTimedOut;
    SetSendTimeout(fd.Get(), left);
    if (connect(fd.Get(), address, size) == 0) break;
    int error = errno;
    // A Unix socket's connect() stays undone when a signal comes, and is tried again.
    if (error == EINTR && family == AF_UNIX) continue;
    if (error == EINTR || error == EALREADY) {
      WaitResult finished = FinishInBackground(fd.Get(), deadline);
      if (finished.TimedOut()) return finished;
      error = finished.error;
    }
    // The timeout passed: a Unix listener's backlog stayed full (EAGAIN), or TCP's handshake
    // did not finish (EINPROGRESS).
    if (error == EAGAIN || error == EINPROGRESS) return kWaitTimedOut;
    if (error != 0) return WaitFailed(error);
    break;
  }
  // The send timeout stays: every later write on the socket is non-blocking (ours, libxcb's
  // and libwayland's alike), and a bound on blocking sends never comes into play.
  connected = std::move(fd);
  return kWaitDone;
}
