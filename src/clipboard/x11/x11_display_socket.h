// The socket to the X server that DISPLAY names, opened by clipin itself, as libxcb would.
#pragma once

#include <string>
#include <variant>

#include "clipboard/posix/deadline.h"
#include "clipboard/posix/unique_fd.h"

// A connected socket, and what the set-up needs: the display's number, the screen DISPLAY
// names, and the authorisation found for the display (empty when there is none).
struct X11Socket {
  UniqueFd fd;
  int screen = 0;
  std::string auth_name;
  std::string auth_data;
};
// Nothing listens where DISPLAY points: no such socket, connection refused, host or network
// unreachable, a host name that does not resolve. `reason` is the system's.
struct X11Unreachable {
  std::string reason;
};
// The connection failed otherwise (no permission for the socket, say): `reason` is the
// system's.
struct X11ConnectFailed {
  std::string reason;
};
// DISPLAY is no display name at all.
struct X11BadName {};
// The connection or the name lookup did not finish before the deadline.
struct X11ConnectTimedOut {};
using X11SocketOpen =
    std::variant<X11Socket, X11Unreachable, X11ConnectFailed, X11BadName, X11ConnectTimedOut>;

// Parses `display` with xcb_parse_display and connects as libxcb does: an empty host or
// "unix" is the display's local socket (Linux's abstract one first, then the one in
// /tmp/.X11-unix), falling back to TCP on 127.0.0.1 for an empty host; any other host is TCP
// port 6000 plus the display number, on each address its name resolves to. The authorisation
// is found by libXau for the address connected to, as libxcb finds it (MIT-MAGIC-COOKIE-1),
// in an authority file that is a regular file of a sane size: any other is X11ConnectFailed.
//
// A host name is looked up on a thread of its own, the one wait that has no descriptor: when
// the lookup outlives the deadline, the thread is left to finish on its own and this returns
// X11ConnectTimedOut; the run then ends without starting a process. Otherwise the thread has
// been joined when this returns.
X11SocketOpen OpenX11Socket(const char* display, const Deadline& deadline);
