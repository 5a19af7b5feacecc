// The Wayland back end: the seat's selection set through data-control, served by a detached
// process.
#pragma once

#include <string_view>

#include "capture/captured_text.h"
#include "clipboard/back_end.h"

// Passes over when WAYLAND_DISPLAY is unset, names no compositor that can be
// reached, or names one without a data-control manager (GNOME's: Xwayland
// serves there, and a run without it says it needs that). Otherwise sets the
// first seat's selection to `text`, offered under the UTF-8 types only for an
// `encoding` of UTF-8, confirms it with a round trip, and hands the connection
// to a detached background process that serves readers until another selection
// replaces ours or the compositor goes away. No descriptor of ours reaches a
// command run afterwards.
Attempt TryPutWaylandText(std::string_view text, TextEncoding encoding);
