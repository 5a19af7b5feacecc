// The start's side of its report pipe: the caller's presence, and its word that the peer answered.
#include "clipboard/posix/start_link.h"

#include <poll.h>
#include <unistd.h>

#include "clipboard/posix/bounded_io.h"

bool StartLink::CallerWaits() const {
  // The pipe's write end reports an error once no reader is left: the caller was the only one.
  pollfd end{report_, POLLOUT, 0};
  return poll(&end, 1, 0) >= 0 && (end.revents & POLLERR) == 0;
}

// A '.' on the report pipe: the caller reads it as a word from the start, and waits anew.
Deadline StartLink::NextWait() const {
  Deadline::Clock::time_point now = Deadline::Clock::now();
  if (now - last_word_ >= kQuietProgress) {
    last_word_ = now;
    alarm(kStuckStartSeconds);
    WriteAllBefore(report_, ".", Deadline::FromNow());
  }
  return Deadline::FromNow();
}
