// Time left before a deadline, in the units poll() and alarm() take.
#include "clipboard/posix/deadline.h"

#include <algorithm>

// Both conversions round up, so a wait never ends early: with 0.2 ms left poll() gets 1, where
// truncation would give 0 and spin.
int Deadline::MillisecondsLeft() const {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(when_ - Clock::now()).count();
  return static_cast<int>(std::clamp<decltype(left)>(left, 0, 1 << 30));
}

unsigned Deadline::SecondsLeft() const {
  auto left = std::chrono::ceil<std::chrono::seconds>(when_ - Clock::now()).count();
  // The floor is 1 because alarm(0) would cancel the alarm instead of setting it.
  return static_cast<unsigned>(std::clamp<decltype(left)>(left, 1, 1 << 20));
}

std::string WithinPatience() { return "within " + std::to_string(kPeerPatience.count()) + " s"; }

std::string DidNotAnswer(const std::string& peer) {
  return peer + " did not answer " + WithinPatience();
}
