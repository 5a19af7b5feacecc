// The connection to the compositor: a round trip that gives up at a deadline, as libwayland's
// never does, and why the connection failed.
#pragma once

#include <wayland-client-core.h>

#include <string>

#include "clipboard/posix/deadline.h"
#include "clipboard/posix/wait_result.h"

// Like wl_display_roundtrip: sends what is queued, then dispatches events
// until the compositor has answered all of it. A failure's reason is the
// connection's: WaylandErrorText.
WaitResult RoundTripBefore(wl_display* display, const Deadline& deadline);

// Why the connection failed, for the message.
std::string WaylandErrorText(wl_display* display);
