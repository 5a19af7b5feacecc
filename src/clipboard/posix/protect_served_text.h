// Keeping the background server's text private, as ssh-agent keeps its keys.
#pragma once

#include <string_view>

// Called by the server itself, before it takes the clipboard: makes the
// process undumpable (no core file; no debugger, /proc/PID/mem or environ for
// the user's other processes) and leaves the pages holding `text` out of any
// core dump. Both cost nothing and hold before any reader can ask.
void ProtectServedText(std::string_view text);

// Called by the server once its caller has been told and has gone on: locks
// the pages holding `text` in memory, away from swap, when they fit under
// RLIMIT_MEMLOCK. Locking a text of megabytes takes milliseconds (its pages,
// still shared with the foreground, are copied), which no caller waits for
// here.
void LockServedText(std::string_view text);

// What the system refuses is left as it was: the text is served either way.
