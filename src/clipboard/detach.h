// Running a server in the background, detached from the caller.
#pragma once

#include <functional>
#include <span>

#include "common/failure.h"

// Runs `serve` in a grandchild process in a session of its own, with standard
// input, output and error on /dev/null, every other descriptor but
// `kept_descriptor` closed, the working directory at "/", and SIGHUP and
// SIGPIPE ignored. It is reparented at once, so it never becomes our zombie
// and never holds up a caller that reads our output to its end. Returns once
// the grandchild exists, or "cannot open the clipboard" when it cannot be made.
Outcome DetachServer(int kept_descriptor, const std::function<void()>& serve);

// The same, keeping every descriptor in `kept_descriptors` open.
Outcome DetachServer(std::span<const int> kept_descriptors, const std::function<void()>& serve);

// Puts /dev/null on any of descriptors 0 to 2 that is closed. Called before
// a descriptor to keep is opened, so that it cannot take one of their
// numbers, where the server puts /dev/null (and where a message would go).
void OccupyClosedStandardDescriptors();

// The server's first step, whose outcome the caller waits for.
using StartServer = std::function<Outcome()>;

// DetachServer for a server that must change something before the caller
// may go on (take the clipboard): runs `start` in the grandchild and waits
// for it. On success the grandchild goes on with `serve`; on failure, which
// this returns (as "cannot open the clipboard" with start's reason), it ends.
// Whatever `start` changes is thus changed only when a server exists to
// look after it.
Outcome DetachStartedServer(int kept_descriptor, const StartServer& start,
                            const std::function<void()>& serve);
