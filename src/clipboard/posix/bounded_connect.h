// A socket connected to a peer within a deadline, which a plain connect() does not keep.
#pragma once

#include <sys/socket.h>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/deadline.h"
#include "clipboard/posix/unique_fd.h"

// A new close-on-exec stream socket of `family`, connected to `address` before the deadline:
// 0, ETIMEDOUT, or the errno of the failure (ENOENT, ECONNREFUSED, ...), with `connected`
// holding the socket only on 0. A listener whose backlog is full, or a host that drops the
// connection's first packets, ends in ETIMEDOUT at the deadline. The socket is left blocking,
// as a plain connect() leaves it.
IoError ConnectBefore(int family, const sockaddr* address, socklen_t size, UniqueFd& connected,
                      const Deadline& deadline);
