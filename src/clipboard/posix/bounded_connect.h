// A socket connected to a peer within a deadline, which a plain connect() does not keep.
#pragma once

#include <sys/socket.h>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/deadline.h"
#include "clipboard/posix/unique_fd.h"
#include "clipboard/posix/wait_result.h"

// A new close-on-exec stream socket of `family`, connected to `address` before the deadline:
// done, timed out, or failed with the errno (ENOENT, ECONNREFUSED, ...), with `connected`
// holding the socket only once done. A listener whose backlog is full, or a host that drops
// the connection's first packets, times out at the deadline. The socket is left blocking,
// as a plain connect() leaves it, and with the send timeout that bounded the connect: a
// blocking send on it would be cut short, so whoever writes on it makes it non-blocking first.
WaitResult ConnectBefore(int family, const sockaddr* address, socklen_t size, UniqueFd& connected,
                         const Deadline& deadline);
