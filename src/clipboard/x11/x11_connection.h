// Waits on the X server that give up at a deadline, which libxcb's own never do.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "clipboard/posix/deadline.h"

// Replies and events from libxcb are malloc'd, to be freed by the caller.
template <typename T>
using X11Reply = std::unique_ptr<T, decltype(&std::free)>;

struct X11Disconnect {
  void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
using X11Connection = std::unique_ptr<xcb_connection_t, X11Disconnect>;

// A connection set up before the deadline (it may still carry libxcb's error,
// for the caller to explain), or why there is none: the refusal the X server
// gave, or that it did not answer in time.
struct X11Refused {
  std::string reason;
};
struct X11TimedOut {};
using X11Connect = std::variant<X11Connection, X11Refused, X11TimedOut>;

// xcb_connect, given up at the deadline. What libxcb would print of the X
// server's refusal is kept for our own message instead.
X11Connect ConnectBefore(const char* display, int& screen_number, const Deadline& deadline);

enum class X11Wait { kDone, kFailed, kTimedOut };

// The reply to the request numbered `sequence` (a cookie's), stored in
// `reply`: kDone with a reply, kFailed when the request or the connection
// failed, kTimedOut at the deadline.
X11Wait WaitForReplyBefore(xcb_connection_t* connection, unsigned sequence, void** reply,
                           const Deadline& deadline);

// The same, owned and of the request's own reply type.
template <typename Reply>
X11Wait WaitForReplyBefore(xcb_connection_t* connection, unsigned sequence, X11Reply<Reply>& reply,
                           const Deadline& deadline) {
  void* answer = nullptr;
  X11Wait wait = WaitForReplyBefore(connection, sequence, &answer, deadline);
  reply.reset(static_cast<Reply*>(answer));
  return wait;
}

// Reads events until `wanted` returns true for one: kDone then.
X11Wait WaitForEventBefore(xcb_connection_t* connection,
                           const std::function<bool(const xcb_generic_event_t&)>& wanted,
                           const Deadline& deadline);
