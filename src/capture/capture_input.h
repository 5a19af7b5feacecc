// Capture of all of standard input as the captured text.
#pragma once

#include "capture/captured_text.h"
#include "common/failure.h"

// Reads standard input to its end (or to the first Ctrl-Z) and appends it to
// `text` under the text rules. On failure the caller must not use the text:
// "cannot read standard input" with the system's reason, or "out of memory".
Outcome CaptureInput(CapturedText& text);
