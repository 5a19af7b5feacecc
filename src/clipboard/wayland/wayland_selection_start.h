// The Wayland server's start: our source made the seat's selection.
#pragma once

#include <string>

#include "clipboard/posix/start_link.h"
#include "clipboard/wayland/wayland_selection.h"
#include "common/failure.h"

// Sets the seat's selection to our source and confirms it with a round trip
// to `peer`, the compositor, which must answer within the bound, and only while
// `link`'s caller still waits. A source cancelled before the confirmation was
// replaced by a later one: the copy is done, and success.
Outcome StartWaylandSelection(WaylandSelection& selection, const std::string& peer,
                              const StartLink& link);
