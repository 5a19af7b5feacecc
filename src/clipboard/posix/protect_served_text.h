// Keeping the background server's text private, as ssh-agent keeps its keys.
#pragma once

#include <string_view>

// Called by the server itself, before it takes the clipboard: makes the
// process undumpable (no core file; no debugger, /proc/PID/mem or environ for
// the user's other processes), leaves the pages holding `text` out of any
// core dump and makes them read-only, so that nothing a peer hands over can
// write into them. All three cost nothing and hold before any reader can ask.
void ProtectServedText(std::string_view text);

// Called by the server once its caller has been told and has gone on: locks
// the pages holding `text` in memory, away from swap, when they fit under
// RLIMIT_MEMLOCK. Read-only, they are locked as they are, still shared with
// the foreground until it lets go of them; no caller waits for it here.
void LockServedText(std::string_view text);

// What the system refuses is left as it was: the text is served either way.
