// What the X11 selection server knows: its connection, window, time and text.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "clipboard/posix/detached_server.h"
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
  TextEncoding encoding;   // what the text is offered as
  std::size_t chunk_size;  // the most one property holds; larger texts go by INCR
  // Taken and then replaced by another owner before the X server confirmed it to us: the
  // copy is done, and there is nothing to serve.
  bool replaced_while_starting = false;
  // What ends the server with the ssh session that started it; null when nothing does.
  X11SessionBound* session = nullptr;
};

// Requests whose answers the start awaits, sent before the server is started so that they
// are on their way meanwhile: the atoms' names, and a change to our window whose
// PropertyNotify carries the server's time.
struct X11StartRequests {
  std::array<xcb_intern_atom_cookie_t, std::size(kX11AtomNames)> atoms;
};
X11StartRequests SendX11StartRequests(xcb_connection_t* connection, xcb_window_t window);

// The server's first step: fills in the atoms and the time from the answers to `asked`, then
// makes our window CLIPBOARD's owner and confirms it with `peer`, the X server, each wait
// bounded on its own and told to `link`. Taken by the server itself, so that a server that
// cannot start has taken nothing, and only while `link`'s caller still waits for it.
//
// A request the X server ignores (its time older than the selection's last change: a later
// owner took CLIPBOARD while we were starting) is made again with a new time, a few times; a
// SelectionClear for our window before the confirmation means we took CLIPBOARD and were
// replaced, which is success, with `replaced_while_starting` set.
Outcome StartX11Selection(X11Selection& selection, const X11StartRequests& asked,
                          const std::string& peer, const StartLink& link);

// Answers requests for CLIPBOARD until another client takes it (transfers
// under way are finished first) or the connection to the X server is lost.
void ServeX11Selection(const X11Selection& selection);
