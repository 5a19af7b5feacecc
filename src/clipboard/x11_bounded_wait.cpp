// Bounded waits on the X server: xcb_connect on a thread of its own, replies and events by poll.
#include "clipboard/x11_bounded_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/unique_fd.h"

namespace {

// What the connecting thread hands back. Shared, since a thread that never
// comes back keeps its half after we have gone on without it.
struct Attempt {
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  xcb_connection_t* connection = nullptr;
  int screen_number = 0;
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
  auto attempt = std::make_shared<Attempt>();
  std::string name = display;
  StandardErrorCaught caught;
  // xcb_connect waits for the X server's set-up reply with no bound at all,
  // and gives no descriptor to wait on before it returns.
  std::thread([attempt, name] {
    int screen = 0;
    xcb_connection_t* connection = xcb_connect(name.c_str(), &screen);
    std::lock_guard lock(attempt->mutex);
    attempt->connection = connection;
    attempt->screen_number = screen;
    attempt->done = true;
    attempt->done_changed.notify_all();
  }).detach();
  std::unique_lock lock(attempt->mutex);
  bool done = attempt->done_changed.wait_for(
      lock, std::chrono::milliseconds(deadline.MillisecondsLeft()), [&] { return attempt->done; });
  if (!done) return X11TimedOut{};
  X11Connection connection(attempt->connection);
  screen_number = attempt->screen_number;
  lock.unlock();
  std::string refusal = caught.Restore();
  if (xcb_connection_has_error(connection.get()) && !refusal.empty()) {
    return X11Refused{"the X server at " + name + " refused the connection: " + refusal};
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
