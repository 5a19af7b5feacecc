// A round trip to the compositor that gives up at a deadline, which libwayland's never does.
#pragma once

#include <wayland-client-core.h>

#include "clipboard/posix/deadline.h"

enum class WaylandWait { kDone, kFailed, kTimedOut };

// Like wl_display_roundtrip: sends what is queued, then dispatches events
// until the compositor has answered all of it.
WaylandWait RoundTripBefore(wl_display* display, const Deadline& deadline);
