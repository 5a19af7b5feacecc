// The connection to the compositor: round trips that end at a deadline, and why it failed.
#include "clipboard/wayland/wayland_connection.h"

#include <poll.h>
#include <wayland-client-protocol.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/wayland/wayland_library.h"
#include "common/failure.h"

namespace {

void Done(void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; }

const wl_callback_listener kSyncListener = {Done};

// Reads what the compositor has sent, waiting for it no longer than the
// deadline; the events are dispatched by the caller.
WaitResult ReadEventsBefore(wl_display* display, const Deadline& deadline) {
  // Events already queued first: the caller dispatches them and comes back.
  if (Wayland().display_prepare_read(display) != 0) return kWaitDone;
  // A compositor that reads slowly may leave some of our requests for later.
  if (Wayland().display_flush(display) < 0 && errno != EAGAIN) {
    Wayland().display_cancel_read(display);
    return kWaitFailed;
  }
  WaitResult ready = WaitUntilReady(Wayland().display_get_fd(display), POLLIN, deadline);
  if (!ready.Done()) {
    Wayland().display_cancel_read(display);
    return ready;
  }
  return Wayland().display_read_events(display) < 0 ? kWaitFailed : kWaitDone;
}

}  // namespace

WaitResult RoundTripBefore(wl_display* display, const Deadline& deadline) {
  bool done = false;
  wl_proxy* sync = Sync(display);
  if (sync == nullptr) return kWaitFailed;
  AddListener(sync, kSyncListener, &done);
  WaitResult wait = kWaitDone;
  while (!done) {
    if (Wayland().display_dispatch_pending(display) < 0) {
      wait = kWaitFailed;
      break;
    }
    if (done) break;
    wait = ReadEventsBefore(display, deadline);
    if (!wait.Done()) break;
  }
  Wayland().proxy_destroy(sync);
  return wait;
}

std::string WaylandErrorText(wl_display* display) {
  int error = Wayland().display_get_error(display);
  if (error != EPROTO) return "lost the connection to the Wayland compositor: " + ErrnoText(error);
  const wl_interface* interface = nullptr;
  std::uint32_t object = 0;
  std::uint32_t code = Wayland().display_get_protocol_error(display, &interface, &object);
  return std::string("the Wayland compositor reported a protocol error: ") +
         (interface != nullptr ? interface->name : "unknown object") + " error " +
         std::to_string(code);
}
