// Keeping the background server's text private, as ssh-agent keeps its keys.
#pragma once

#include <string_view>

// Called by the server itself, before it takes the clipboard. Makes the process
// undumpable (no core file; no debugger, /proc/PID/mem or environ for the user's
// other processes), leaves the pages holding `text` out of any core dump, and
// locks them in memory when they fit under RLIMIT_MEMLOCK. Whatever the system
// refuses is left as it was: the text is served either way.
void ProtectServedText(std::string_view text);
