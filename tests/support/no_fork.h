// A process that can no longer start processes, to show what a failed fork leaves behind.
#pragma once

namespace clipin_test {

// From now on every fork, vfork and process-making clone of this process and of what it
// executes fails with EAGAIN, as when a process limit is reached; threads still start.
// Async-signal-safe, for a child between fork and exec. False where this is not supported.
bool ForbidNewProcesses();

}  // namespace clipin_test
