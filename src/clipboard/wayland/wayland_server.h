// The Wayland server's serving, once the start has made our source the selection.
#pragma once

#include "clipboard/wayland/wayland_selection.h"

// Writes the text to every reader until the selection is replaced or the
// compositor goes away, then finishes the transfers under way and returns.
// A reader that reads nothing for a few seconds is let go, and so is the most
// stalled one when too many are under way for the descriptors left.
void ServeWaylandSelection(WaylandSelection& selection);
