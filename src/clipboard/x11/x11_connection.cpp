// Bounded waits on the X server: xcb_connect under a timer, replies and events by poll.
#include "clipboard/x11/x11_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <cerrno>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/unique_fd.h"

namespace {

// xcb_connect waits for the X server's set-up reply with no bound at all, and
// gives no descriptor to wait on before it returns. A timer ends the wait
// instead: when it fires, the socket xcb_connect is waiting on is shut down,
// and the wait returns with a broken connection. That socket is the first
// descriptor xcb_connect opens, so it takes the lowest free number.
volatile sig_atomic_t connect_expired = 0;
volatile sig_atomic_t connect_socket = -1;

void ExpireConnect(int) {
  connect_expired = 1;
  // Async-signal-safe; on what is no socket it fails and does nothing.
  if (connect_socket >= 0) shutdown(connect_socket, SHUT_RDWR);
}

// The timer for the life of this object, the caller's own timer and handler
// put back afterwards.
class ConnectTimer {
 public:
  explicit ConnectTimer(const Deadline& deadline) {
    connect_expired = 0;
    connect_socket = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    if (connect_socket >= 0) close(connect_socket);
    struct sigaction expire = {};
    expire.sa_handler = ExpireConnect;
    sigemptyset(&expire.sa_mask);
    // No SA_RESTART: a connect() to a far host that hangs is interrupted too.
    sigaction(SIGALRM, &expire, &previous_action_);
    sigset_t alarm_only;
    sigemptyset(&alarm_only);
    sigaddset(&alarm_only, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm_only, &previous_mask_);
    // Once due, it fires again every 50 ms: a wait that began after the first
    // shot (a connect() once a slow name lookup is done) is ended too.
    int left = deadline.MillisecondsLeft();
    itimerval due = {{0, 50'000}, {left / 1000, (left % 1000) * 1000 + 1}};
    setitimer(ITIMER_REAL, &due, &previous_timer_);
  }
  ~ConnectTimer() {
    itimerval off = {};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_action_, nullptr);
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
    setitimer(ITIMER_REAL, &previous_timer_, nullptr);
    connect_socket = -1;
  }
  ConnectTimer(const ConnectTimer&) = delete;
  ConnectTimer& operator=(const ConnectTimer&) = delete;

  bool Expired() const { return connect_expired != 0; }

 private:
  struct sigaction previous_action_;
  sigset_t previous_mask_;
  itimerval previous_timer_;
};

// libxcb writes the X server's refusal ("go away, not authorised") to
// standard error, without a line feed; the message line is ours alone. While
// connecting, standard error is a pipe of ours, read afterwards.
class StandardErrorCaught {
 public:
  StandardErrorCaught() {
    if (!MakePipe(caught_, O_NONBLOCK)) return;
    saved_.Reset(fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3));
    if (!saved_ || dup2(caught_.write.Get(), STDERR_FILENO) < 0) saved_.Reset();
    caught_.write.Reset();
  }
  ~StandardErrorCaught() { Restore(); }
  StandardErrorCaught(const StandardErrorCaught&) = delete;
  StandardErrorCaught& operator=(const StandardErrorCaught&) = delete;

  // Puts standard error back, and gives what was written to it meanwhile.
  std::string Restore() {
    if (!saved_) return "";
    dup2(saved_.Get(), STDERR_FILENO);
    saved_.Reset();
    std::string said;
    char chunk[512];
    ssize_t count;
    while ((count = read(caught_.read.Get(), chunk, sizeof chunk)) > 0) {
      said.append(chunk, static_cast<std::size_t>(count));
    }
    while (!said.empty() && (said.back() == '\n' || said.back() == ' ')) said.pop_back();
    return said;
  }

 private:
  Pipe caught_;
  UniqueFd saved_;
};

}  // namespace

X11Connect ConnectBefore(const char* display, int& screen_number, const Deadline& deadline) {
  StandardErrorCaught caught;
  X11Connection connection;
  bool expired = false;
  {
    ConnectTimer timer(deadline);
    connection.reset(xcb_connect(display, &screen_number));
    expired = timer.Expired();
  }
  std::string refusal = caught.Restore();
  if (expired) return X11TimedOut{};
  if (xcb_connection_has_error(connection.get()) && !refusal.empty()) {
    return X11Refused{std::string("the X server at ") + display +
                      " refused the connection: " + refusal};
  }
  return connection;
}

X11Wait WaitForReplyBefore(xcb_connection_t* connection, unsigned sequence, void** reply,
                           const Deadline& deadline) {
  *reply = nullptr;
  if (xcb_flush(connection) <= 0) return X11Wait::kFailed;
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    // Looks at what has arrived, and reads more if there is any, never waiting.
    if (xcb_poll_for_reply(connection, sequence, reply, &error)) {
      std::free(error);
      return *reply != nullptr ? X11Wait::kDone : X11Wait::kFailed;
    }
    if (xcb_connection_has_error(connection)) return X11Wait::kFailed;
    if (WaitUntilReady(xcb_get_file_descriptor(connection), POLLIN, deadline) == ETIMEDOUT) {
      return X11Wait::kTimedOut;
    }
  }
}

X11Wait WaitForEventBefore(xcb_connection_t* connection,
                           const std::function<bool(const xcb_generic_event_t&)>& wanted,
                           const Deadline& deadline) {
  if (xcb_flush(connection) <= 0) return X11Wait::kFailed;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      bool found = wanted(*event);
      std::free(event);
      if (found) return X11Wait::kDone;
    }
    if (xcb_connection_has_error(connection)) return X11Wait::kFailed;
    if (WaitUntilReady(xcb_get_file_descriptor(connection), POLLIN, deadline) == ETIMEDOUT) {
      return X11Wait::kTimedOut;
    }
  }
}
