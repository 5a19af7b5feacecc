// What the X11 selection server knows: its connection, window, time and text.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "clipboard/posix/deadline.h"
#include "clipboard/x11/x11_atoms.h"
#include "clipboard/x11/x11_connection.h"
#include "common/failure.h"

class X11SessionBound;

struct X11Selection {
  xcb_connection_t* connection;
  xcb_window_t window;       // ours, the selection's owner
  xcb_timestamp_t acquired;  // the server time at which we took CLIPBOARD
  X11Atoms atoms;
  std::string_view text;
  std::size_t chunk_size;  // the most one property holds; larger texts go by INCR
  // What ends the server with the ssh session that started it; null when nothing does.
  X11SessionBound* session = nullptr;
};

// The server's first step: makes our window CLIPBOARD's owner and confirms it
// with `peer`, the X server, which must answer before the deadline. Taken by
// the server itself, so that a server that cannot start has taken nothing.
Outcome StartX11Selection(const X11Selection& selection, const std::string& peer,
                          const Deadline& deadline);

// Answers requests for CLIPBOARD until another client takes it (transfers
// under way are finished first) or the connection to the X server is lost.
void ServeX11Selection(const X11Selection& selection);
