// How long a reader may make no progress before a server lets it go, and how long until it does.
#pragma once

#include <algorithm>
#include <chrono>

// A reader that stops reading must not keep a descriptor, a place among the
// transfers, the server and the text for good; a live one moves on within
// milliseconds.
inline constexpr std::chrono::seconds kIdleLimit{5};

using IdleClock = std::chrono::steady_clock;

inline bool IsIdle(IdleClock::time_point last_progress, IdleClock::time_point now) {
  return now - last_progress >= kIdleLimit;
}

// For poll(): milliseconds until the transfer that moved longest ago reaches
// the limit, rounded up and never negative; -1 (no limit) when there is none.
// `last_progress` gives a transfer's last move.
template <typename Transfers, typename LastProgress>
int MillisecondsUntilOldestIdles(const Transfers& transfers, LastProgress last_progress,
                                 IdleClock::time_point now) {
  if (std::begin(transfers) == std::end(transfers)) return -1;
  IdleClock::time_point oldest = last_progress(*std::begin(transfers));
  for (const auto& transfer : transfers) oldest = std::min(oldest, last_progress(transfer));
  auto left = std::chrono::ceil<std::chrono::milliseconds>(oldest + kIdleLimit - now).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}
