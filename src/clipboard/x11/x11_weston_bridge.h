// Telling weston's bridge to its Wayland clients apart from other requestors.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

#include "clipboard/x11/x11_atoms.h"

// weston's X window manager hands X11 selections on to weston's Wayland clients. It reads a
// text sent whole, in one property of any length, exactly, but loses one sent by INCR: it
// sends its deletion of each chunk only when some later event wakes it, and reads the next
// transfer's INCR length as that transfer's text. So it alone is sent a large text whole;
// other clients may read no property that long (Tk stops at 400,000 bytes).
class X11WestonBridge {
 public:
  // Whether `requestor` is a window of weston's window manager. The manager is looked up
  // once, with two round trips under one bound, at the first question: it starts before
  // any client of its X server, ours included, and lasts as long as that server.
  bool Owns(xcb_connection_t* connection, const X11Atoms& atoms, xcb_window_t requestor);

 private:
  // The window manager's client when it is weston's; none when it is not, or did not answer.
  std::optional<std::optional<std::uint32_t>> client_;
};
