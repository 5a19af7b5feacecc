// The X11 server's start: the requests the foreground sends ahead, and the taking of CLIPBOARD.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <string>

#include "clipboard/posix/start_link.h"
#include "clipboard/x11/x11_atoms.h"
#include "clipboard/x11/x11_selection.h"
#include "common/failure.h"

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
