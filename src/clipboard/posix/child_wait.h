// Waiting for a child process, with a deadline.
#pragma once

#include <sys/types.h>

#include "clipboard/posix/deadline.h"
#include "clipboard/posix/wait_result.h"

// Done once the child ends before the deadline, with its wait status in `status`; timed out
// with the child still running, or failed with waitpid's errno. SIGCHLD is at its default
// (the entry sees to it), so the system never reaps it for us.
WaitResult WaitForChildBefore(pid_t child, int& status, const Deadline& deadline);

// Ends a child that did not answer in time, and reaps it.
void KillAndReap(pid_t child);
