// Another process of the user's: its exit as a descriptor, and whether it is a login shell.
#pragma once

#include <sys/types.h>

#include "clipboard/posix/unique_fd.h"

// A pidfd for `pid`, readable (POLLIN) once it has exited. None when the
// process is gone already or the system has no pidfds (Linux before 5.3,
// other systems). The caller must know that `pid` is still the process it
// means: a pid is reused once its process and every use of it (as a process
// group or session id) have gone.
UniqueFd WatchProcessExit(pid_t pid);

// Whether `pid` was started as a login shell: by the convention login, sshd
// and terminal emulators keep, its argv[0] begins with '-' ("-bash"). False
// when that cannot be read (a process gone, a system without /proc).
bool IsLoginShell(pid_t pid);
