// The X11 back end: CLIPBOARD owned here, then served by a detached process.
#pragma once

#include <string_view>

#include "common/failure.h"

// Takes CLIPBOARD on $DISPLAY with a real server timestamp, confirms the
// ownership, and hands the connection to a detached background process that
// answers pastes until another client takes CLIPBOARD or the server goes
// away. Returns once the selection is owned; the connection's descriptor is
// closed here and never reaches a command run afterwards.
Outcome PutX11ClipboardText(std::string_view text);
