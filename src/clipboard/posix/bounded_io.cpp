// Non-blocking reads and writes in a poll loop that ends at the deadline.
#include "clipboard/posix/bounded_io.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "clipboard/posix/unique_fd.h"

namespace {

// Each transfer first switches its descriptor to non-blocking, then tries the system call at once
// and turns to WaitUntilReady only on EAGAIN. The deadline therefore counts only when there is
// nothing to do: bytes already at hand are moved even after it has passed. An interrupted call is
// simply repeated, and other errors go back as their errno. The non-blocking flag stays set
// afterwards, also for duplicates of the descriptor, which share it.
void MakeNonBlocking(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) == 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

}  // namespace

WaitResult WaitUntilReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd ready{fd, events, 0};
    // The time left is asked for anew on each turn, so a run of signals cannot stretch the wait.
    int count = poll(&ready, 1, deadline.MillisecondsLeft());
    if (count > 0) return kWaitDone;  // ready, or hung up: the next read or write tells which
    if (count == 0) return kWaitTimedOut;
    if (errno != EINTR) return WaitFailed(errno);
  }
}

WaitResult WriteAllBefore(int fd, std::string_view bytes, const Deadline& deadline) {
  MakeNonBlocking(fd);
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count >= 0) {
      // A pipe may take only part: of 10 bytes, 4 go, and the next turn offers the other 6.
      bytes.remove_prefix(static_cast<std::size_t>(count));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return WaitFailed(errno);
    if (WaitResult ready = WaitUntilReady(fd, POLLOUT, deadline); !ready.Done()) return ready;
  }
  return kWaitDone;
}

WaitResult ReadExactlyBefore(int fd, void* into, std::size_t size, const Deadline& deadline) {
  MakeNonBlocking(fd);
  auto* at = static_cast<char*>(into);
  while (size > 0) {
    ssize_t count = read(fd, at, size);
    // Bytes read before the early end stay in the buffer.
    if (count == 0) return WaitFailed(EPIPE);
    if (count > 0) {
      at += count;
      size -= static_cast<std::size_t>(count);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return WaitFailed(errno);
    if (WaitResult ready = WaitUntilReady(fd, POLLIN, deadline); !ready.Done()) return ready;
  }
  return kWaitDone;
}

WaitResult ReadSomeBefore(int fd, std::string& into, const Deadline& deadline) {
  char chunk[4096];
  for (;;) {
    if (WaitResult ready = WaitUntilReady(fd, POLLIN, deadline); !ready.Done()) return ready;
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count >= 0) {
      into.append(chunk, static_cast<std::size_t>(count));
      return kWaitDone;
    }
    if (errno != EINTR && errno != EAGAIN) return WaitFailed(errno);
  }
}

WaitResult ReadAllBefore(int fd, std::string& into, const Deadline& deadline, std::size_t limit) {
  MakeNonBlocking(fd);
  char chunk[4096];
  for (;;) {
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count == 0) return kWaitDone;
    if (count > 0) {
      // The limit covers what `into` held beforehand: with 65000 of 65536 bytes filled, a
      // 4096-byte chunk adds 536. The comparison keeps the unsigned subtraction from wrapping.
      // Reading goes on at no room, so the writer is not stuck on a full pipe.
      std::size_t room = limit > into.size() ? limit - into.size() : 0;
      into.append(chunk, std::min(room, static_cast<std::size_t>(count)));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return WaitFailed(errno);
    if (WaitResult ready = WaitUntilReady(fd, POLLIN, deadline); !ready.Done()) return ready;
  }
}
