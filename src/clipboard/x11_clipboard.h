// The X11 back end: CLIPBOARD owned here, then served by a detached process.
#pragma once

#include <string_view>

#include "common/failure.h"

// Connects to $DISPLAY and hands the connection to a detached background
// process, which takes CLIPBOARD with a real server timestamp, confirms the
// ownership, and answers pastes until another client takes CLIPBOARD or the
// server goes away. Returns once the selection is owned; on failure the
// clipboard is as it was. The connection's descriptor is closed here and
// never reaches a command run afterwards.
Outcome PutX11ClipboardText(std::string_view text);
