// Reads, writes and waits on descriptors that give up at a deadline.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "clipboard/posix/deadline.h"
#include "clipboard/posix/wait_result.h"

// Each is done, timed out at the deadline, or failed with the system's errno.

// Waits until `fd` is ready for `events` (POLLIN, POLLOUT).
WaitResult WaitUntilReady(int fd, short events, const Deadline& deadline);

// Writes all of `bytes` to `fd`, which it makes non-blocking. A reader that has
// gone fails with EPIPE: the entry ignores SIGPIPE for the whole process.
WaitResult WriteAllBefore(int fd, std::string_view bytes, const Deadline& deadline);

// Reads exactly `size` bytes into `into`; it makes `fd` non-blocking. An end before them all
// fails with EPIPE.
WaitResult ReadExactlyBefore(int fd, void* into, std::size_t size, const Deadline& deadline);

// Appends what `fd`, a non-blocking descriptor, gives at its next read, waiting for it until the
// deadline; nothing is appended at its end. It waits first: it is for a reader that expects to.
WaitResult ReadSomeBefore(int fd, std::string& into, const Deadline& deadline);

// Appends what `fd` gives, to its end, to `into`; it makes `fd` non-blocking.
// At most `limit` bytes are kept: the rest is read and dropped.
WaitResult ReadAllBefore(int fd, std::string& into, const Deadline& deadline,
                         std::size_t limit = 64 * 1024);
