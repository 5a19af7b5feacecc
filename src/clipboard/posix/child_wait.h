// Waiting for a child process, with a deadline.
#pragma once

#include <sys/types.h>

#include <optional>

#include "clipboard/posix/deadline.h"

// The child's wait status once it ends before the deadline; nullopt when the
// deadline passed (errno ETIMEDOUT; the child is still running) or it cannot
// be waited for (errno from waitpid). SIGCHLD is at its default (the entry
// sees to it), so the system never reaps it for us.
std::optional<int> WaitForChildBefore(pid_t child, const Deadline& deadline);

// Ends a child that did not answer in time, and reaps it.
void KillAndReap(pid_t child);
