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
