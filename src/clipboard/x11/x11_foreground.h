// The X11 back end: CLIPBOARD taken and served by a detached process.
#pragma once

#include <string_view>

#include "capture/captured_text.h"
#include "clipboard/back_end.h"

// Passes over when DISPLAY is unset. Otherwise connects to $DISPLAY and hands the connection to a
// detached background process, which takes CLIPBOARD with a real server timestamp, confirms the
// ownership, and answers pastes until another client takes CLIPBOARD or the
// server goes away. The UTF-8 targets are offered only for an `encoding` of
// UTF-8; any other text goes as STRING, TEXT and text/plain. Returns once the selection is owned;
// on failure the clipboard is as it was. The connection's descriptor is closed here and never
// reaches a command run afterwards.
Attempt TryPutX11Text(std::string_view text, TextEncoding encoding);
