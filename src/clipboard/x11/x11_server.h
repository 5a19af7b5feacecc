// The X11 server's serving, once the start has taken CLIPBOARD.
#pragma once

#include "clipboard/x11/x11_selection.h"

// Answers requests for CLIPBOARD until another client takes it (transfers
// under way are finished first) or the connection to the X server is lost.
void ServeX11Selection(const X11Selection& selection);
