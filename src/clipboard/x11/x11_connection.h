// The connection to the X server, and waits on it that give up at a deadline, which libxcb's
// own never do.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "clipboard/posix/deadline.h"
#include "clipboard/posix/wait_result.h"

// Replies and events from libxcb are malloc'd, to be freed by the caller.
template <typename T>
using X11Reply = std::unique_ptr<T, decltype(&std::free)>;

struct X11Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using X11Connection = std::unique_ptr<xcb_connection_t, X11Disconnect>;

// A connection set up, or why there is none: the X server's refusal or a set-up reply that
// does not add up (X11Refused, a reason that names the X server), an X server that did not
// answer in time, or nothing listening where DISPLAY points (X11NotThere, the system's
// reason), or any other failure (X11ConnectError, a whole reason).
struct X11Refused {
  std::string reason;
};
struct X11TimedOut {};
struct X11NotThere {
  std::string reason;
};
struct X11ConnectError {
  std::string reason;
};
using X11Connect =
    std::variant<X11Connection, X11Refused, X11TimedOut, X11NotThere, X11ConnectError>;

// The connection to `display` and the screen it names. The socket is clipin's own
// (OpenX11Socket), connected within its own bound; the set-up is sent and its reply read by
// clipin within another, and checked (CheckX11SetUpReply) before libxcb is given it with the
// socket. Nothing process-wide is touched: no signal, no timer, standard error left alone.
X11Connect ConnectToX11(const char* display, int& screen_number);

// The reply to the request numbered `sequence` (a cookie's), stored in
// `reply`: done with a reply, failed when the request or the connection
// failed (the reason is the connection's), timed out at the deadline.
WaitResult WaitForReplyBefore(xcb_connection_t* connection, unsigned sequence, void** reply,
                              const Deadline& deadline);

// The same, owned and of the request's own reply type.
template <typename Reply>
WaitResult WaitForReplyBefore(xcb_connection_t* connection, unsigned sequence,
                              X11Reply<Reply>& reply, const Deadline& deadline) {
  void* answer = nullptr;
  WaitResult wait = WaitForReplyBefore(connection, sequence, &answer, deadline);
  reply.reset(static_cast<Reply*>(answer));
  return wait;
}

// Reads events until `wanted` returns true for one: done then.
WaitResult WaitForEventBefore(xcb_connection_t* connection,
                              const std::function<bool(const xcb_generic_event_t&)>& wanted,
                              const Deadline& deadline);

// The client that made `resource`: the X server gives each client a base with the mask's
// bits clear, and the client fills in the rest.
inline std::uint32_t X11ClientOf(xcb_connection_t* connection, std::uint32_t resource) {
  return resource & ~xcb_get_setup(connection)->resource_id_mask;
}
