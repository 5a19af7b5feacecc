// The foreground half of the X11 back end: connect, then hand over to the server.
#include "clipboard/x11/x11_foreground.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "clipboard/posix/detached_server.h"
#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_selection.h"
#include "clipboard/x11/x11_selection_start.h"
#include "clipboard/x11/x11_server.h"
#include "clipboard/x11/x11_ssh_session.h"

#if defined(__SANITIZE_ADDRESS__)
#define CLIPIN_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define CLIPIN_LEAK_CHECKED 1
#endif
#endif
#ifdef CLIPIN_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Many paste clients read a property with a limited length (Tk at most
// 400,000 bytes), and chunks of a few hundred KiB suit the X server best.
constexpr std::size_t kLargestChunk = 256 * 1024;

// The selection server inherits this connection; the foreground only lets go
// of its descriptor. xcb_disconnect would shut the shared socket down for the
// server too, so the connection's memory is left for the process's exit.
void LeaveToServer(X11Connection connection) {
  xcb_connection_t* handed_over = connection.release();
  close(xcb_get_file_descriptor(handed_over));
#ifdef CLIPIN_LEAK_CHECKED
  // Let go of on purpose, as said above: not a leak.
  __lsan_ignore_object(handed_over);
#endif
}

xcb_window_t CreateOwnerWindow(xcb_connection_t* connection, const xcb_screen_t& screen) {
  xcb_window_t window = xcb_generate_id(connection);
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  return window;
}

const xcb_screen_t* FindScreen(xcb_connection_t* connection, int number) {
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
  for (; screens.rem > 0; xcb_screen_next(&screens), --number) {
    if (number == 0) return screens.data;
  }
  return nullptr;
}

}  // namespace

// Xwayland serves Wayland compositors without data-control (GNOME) here too.
Attempt TryPutX11Text(std::string_view text, TextEncoding encoding) {
  const char* display = EnvironmentValue("DISPLAY");
  if (display == nullptr) return PassedOver{NoValueReason("DISPLAY")};
  // Each wait on the X server is bounded on its own, the server's taking of CLIPBOARD
  // included: a hung X server or a dead forwarding must not hold up a script, and a slow one
  // that answers each request in time is waited for.
  std::string peer = std::string("the X server at ") + display;
  int screen_number = 0;
  X11Connect connected = ConnectToX11(display, screen_number);
  if (std::holds_alternative<X11TimedOut>(connected)) {
    return CannotOpenClipboard(DidNotAnswer(peer));
  }
  // Nothing there (a forwarding that is gone, a display that has closed): the next back end
  // may serve.
  if (auto* gone = std::get_if<X11NotThere>(&connected)) return PassedOver{std::move(gone->reason)};
  if (auto* refused = std::get_if<X11Refused>(&connected)) {
    return CannotOpenClipboard(std::move(refused->reason));
  }
  if (auto* failed = std::get_if<X11ConnectError>(&connected)) {
    return CannotOpenClipboard(std::move(failed->reason));
  }
  X11Connection connection = std::move(std::get<X11Connection>(connected));
  xcb_connection_t* c = connection.get();

  // The screen's presence was checked against the set-up reply.
  const xcb_screen_t* screen = FindScreen(c, screen_number);
  // The window, the time and the atoms go out now; the server awaits their answers, so that a
  // foreground that ends meanwhile leaves a server that has taken nothing.
  xcb_window_t window = CreateOwnerWindow(c, *screen);
  X11StartRequests asked = SendX11StartRequests(c, window);
  // One property may hold no more than one request carries. The limit without
  // BIG-REQUESTS (256 KiB less a header) is the one that costs no round trip:
  // libxcb enables the extension only after waiting for its own reply.
  std::size_t largest_request =
      static_cast<std::size_t>(xcb_get_setup(c)->maximum_request_length) * 4 - 24;
  X11Selection selection{
      c, window, 0, {}, text, encoding, std::min(kLargestChunk, largest_request)};

  // Over ssh, the session bounds the server (see x11_ssh_session.h).
  bool forwarded = IsSshForwardedDisplay(EnvironmentValue("SSH_CONNECTION"), display);
  SshSessionOrigin origin = forwarded ? CurrentSshSessionOrigin() : SshSessionOrigin{};
  X11SessionBound session;
  // The server itself takes CLIPBOARD: taken here, it would be lost with the
  // earlier owner's text if the server then could not be started.
  auto take = [&](const StartLink& link) -> Outcome {
    Outcome failure = StartX11Selection(selection, asked, peer, link);
    if (!failure && forwarded && !selection.replaced_while_starting) {
      // Finding the manager is a wait of its own on the X server; its answers come later, to
      // the server.
      session = BindToSshSession(selection, origin, link.NextWait());
      selection.session = &session;
    }
    return failure;
  };
  auto serve = [&] {
    if (selection.replaced_while_starting) return;
    ServeX11Selection(selection);
  };
  if (auto failure = DetachStartedServer(xcb_get_file_descriptor(c), text, take, serve)) {
    return *std::move(failure);
  }
  LeaveToServer(std::move(connection));
  return Served{};
}
