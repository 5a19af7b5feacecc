// The process-wide state the run depends on, set once by the entry before anything else runs.
#pragma once

// Linux: SIGCHLD at its default, so that every child of ours can be waited
// for, even when the caller ignored it and handed that on; SIGPIPE ignored,
// so that a peer or reader that has gone shows as EPIPE where we write
// rather than ending us; standard descriptors 0 to 2 open, so that no
// descriptor of ours can take one of their numbers, where a child would find
// it as its standard stream and where our message would go. A closed
// standard input stays unreadable (it fails with EBADF, as a closed one
// does). Windows: nothing to set.
void SetUpProcess();

// Whether SIGPIPE was ignored when we started, so that the command gets the
// caller's setting back rather than ours. False on Windows.
bool CallerIgnoredPipeSignal();

// Ends the process by `signal_number` (SIGINT or SIGQUIT), its default action
// restored, as a command ended by it: the calling shell then sees an
// interrupt, and stops its script as it would for any program. No core file
// is left: there is nothing of ours to debug. Not used on Windows.
[[noreturn]] void EndBySignal(int signal_number);
