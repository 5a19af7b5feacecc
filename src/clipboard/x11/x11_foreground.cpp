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

#include "clipboard/detach.h"
#include "clipboard/posix/protect_served_text.h"
#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_selection.h"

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

std::string ConnectionErrorText(int error, const char* display) {
  switch (error) {
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT:
      return "out of memory";
    case XCB_CONN_CLOSED_PARSE_ERR:
      return std::string("DISPLAY is not a valid display name: ") + display;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return std::string("the X server has no such screen: ") + display;
    default:
      return std::string("cannot connect to the X server at ") + display;
  }
}

// The selection server inherits this connection; the foreground only lets go
// of its descriptor. xcb_disconnect would shut the shared socket down for the
// server too, so the connection's memory is left for the process's exit.
void HandOver(X11Connection connection) {
  xcb_connection_t* handed_over = connection.release();
  close(xcb_get_file_descriptor(handed_over));
#ifdef CLIPIN_LEAK_CHECKED
  // Let go of on purpose, as said above: not a leak.
  __lsan_ignore_object(handed_over);
#endif
}

// The atoms, or why not: kFailed or kTimedOut.
X11Wait InternAtoms(xcb_connection_t* connection, X11Atoms& named, const Deadline& deadline) {
  constexpr std::size_t kCount = std::size(kX11AtomNames);
  // All requests first, then all replies: one round trip in all.
  xcb_intern_atom_cookie_t cookies[kCount];
  for (std::size_t i = 0; i < kCount; ++i) {
    const char* name = kX11AtomNames[i].name;
    cookies[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    X11Reply<xcb_intern_atom_reply_t> reply(nullptr, &std::free);
    X11Wait wait = WaitForReplyBefore(connection, cookies[i].sequence, reply, deadline);
    if (wait != X11Wait::kDone) return wait;
    named.*kX11AtomNames[i].member = reply->atom;
  }
  return X11Wait::kDone;
}

xcb_window_t CreateOwnerWindow(xcb_connection_t* connection, const xcb_screen_t& screen) {
  xcb_window_t window = xcb_generate_id(connection);
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(connection, XCB_COPY_FROM_PARENT, window, screen.root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  return window;
}

// A selection taken at CurrentTime cannot be told apart from a later owner's,
// so the time comes from the server: the PropertyNotify of a change we make
// on our own window carries it. Asking and waiting are apart, so that other
// requests share the round trip.
void AskServerTime(xcb_connection_t* connection, xcb_window_t window) {
  static const char kName[] = "clipin";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, sizeof kName - 1, kName);
}

X11Wait WaitForServerTime(xcb_connection_t* connection, xcb_window_t window, xcb_timestamp_t& time,
                          const Deadline& deadline) {
  return WaitForEventBefore(
      connection,
      [&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.window != window || notify.atom != XCB_ATOM_WM_NAME) return false;
        time = notify.time;
        return true;
      },
      deadline);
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
Attempt TryPutX11Text(std::string_view text) {
  const char* display = EnvironmentValue("DISPLAY");
  if (display == nullptr) return PassedOver{"DISPLAY is not set"};
  // One bound for the whole exchange, the server's taking of CLIPBOARD
  // included: a hung X server or a dead forwarding must not hold up a script.
  Deadline deadline = Deadline::FromNow();
  std::string peer = std::string("the X server at ") + display;
  int screen_number = 0;
  X11Connect connected = ConnectBefore(display, screen_number, deadline);
  if (std::holds_alternative<X11TimedOut>(connected)) {
    return CannotOpenClipboard(DidNotAnswer(peer));
  }
  if (auto* refused = std::get_if<X11Refused>(&connected)) {
    return CannotOpenClipboard(std::move(refused->reason));
  }
  X11Connection connection = std::move(std::get<X11Connection>(connected));
  if (int error = xcb_connection_has_error(connection.get())) {
    return CannotOpenClipboard(ConnectionErrorText(error, display));
  }
  xcb_connection_t* c = connection.get();
  // Neither the command nor anything else we start may inherit the socket.
  fcntl(xcb_get_file_descriptor(c), F_SETFD, FD_CLOEXEC);

  const xcb_screen_t* screen = FindScreen(c, screen_number);
  if (screen == nullptr) {
    return CannotOpenClipboard(ConnectionErrorText(XCB_CONN_CLOSED_INVALID_SCREEN, display));
  }
  // The window, the time and the atoms in one round trip: every request goes
  // out before the first reply is awaited.
  xcb_window_t window = CreateOwnerWindow(c, *screen);
  AskServerTime(c, window);
  X11Atoms atoms;
  xcb_timestamp_t now = 0;
  X11Wait named = InternAtoms(c, atoms, deadline);
  X11Wait timed = named == X11Wait::kDone ? WaitForServerTime(c, window, now, deadline) : named;
  if (timed == X11Wait::kTimedOut) return CannotOpenClipboard(DidNotAnswer(peer));
  if (timed != X11Wait::kDone) return CannotOpenClipboard("lost the connection to the X server");
  // One property may hold no more than one request carries. The limit without
  // BIG-REQUESTS (256 KiB less a header) is the one that costs no round trip:
  // libxcb enables the extension only after waiting for its own reply.
  std::size_t largest_request =
      static_cast<std::size_t>(xcb_get_setup(c)->maximum_request_length) * 4 - 24;
  X11Selection selection{c, window, now, atoms, text, std::min(kLargestChunk, largest_request)};

  // The server itself takes CLIPBOARD: taken here, it would be lost with the
  // earlier owner's text if the server then could not be started.
  auto take = [&]() -> Outcome {
    ProtectServedText(text);
    return StartX11Selection(selection, peer, deadline);
  };
  auto serve = [&] {
    LockServedText(text);
    ServeX11Selection(selection);
  };
  if (auto failure = DetachStartedServer(xcb_get_file_descriptor(c), deadline, take, serve)) {
    return *std::move(failure);
  }
  HandOver(std::move(connection));
  return Served{};
}
