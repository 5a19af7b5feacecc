// What a server's start step may ask of the caller that waits for its outcome.
#pragma once

#include <chrono>

#include "clipboard/posix/deadline.h"

// A start waits on its peer (the X server, the compositor) while its caller waits on it, and
// a guard (an alarm) ends a start that is stuck. Every wait of a start on its peer takes its
// deadline from NextWait(), the one source of a start's bounds: no step can then wait without
// the caller and the guard knowing that the peer answered the wait before, and each wait is
// bounded on its own, however many a start makes.
class StartLink {
 public:
  explicit StartLink(int report) : report_(report), last_word_(Deadline::Clock::now()) {}

  // Whether the caller still waits: false once it has gone (killed, or ended by Ctrl-C), and
  // then the start must change nothing and fail.
  bool CallerWaits() const;

  // The deadline of the start's next wait on its peer, kPeerPatience from now. The caller's
  // wait and the guard begin anew first. Within kQuietProgress of the start or of the last
  // word nothing is said: both have all but that much of their length left, and a word would
  // only wake the caller.
  Deadline NextWait() const;

 private:
  int report_;
  mutable Deadline::Clock::time_point last_word_;
};

// Less than the margins by which the caller's wait and the start's guard outlast a wait on
// the peer, which they thus still outlast.
inline constexpr std::chrono::milliseconds kQuietProgress{100};

// The guard's length, set as the start begins and renewed by NextWait(): a start that
// outlives its own bound on the peer by this much is stuck.
inline constexpr unsigned kStuckStartSeconds = static_cast<unsigned>(kPeerPatience.count()) + 1;
static_assert(kQuietProgress * 5 <= std::chrono::seconds(kStuckStartSeconds) - kPeerPatience,
              "a quiet progress must leave the start's guard most of its margin");
