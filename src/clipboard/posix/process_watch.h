// A descriptor that becomes readable when a process that is not our child exits.
#pragma once

#include <sys/types.h>

#include "clipboard/posix/unique_fd.h"

// A pidfd for `pid`, readable (POLLIN) once it has exited. None when the
// process is gone already or the system has no pidfds (Linux before 5.3,
// other systems). The caller must know that `pid` is still the process it
// means: a pid is reused once its process and every use of it (as a process
// group or session id) have gone.
UniqueFd WatchProcessExit(pid_t pid);
