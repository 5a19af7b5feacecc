// The one bound on every wait for a peer: an X server, a compositor, a terminal, tmux, our server.
#pragma once

#include <chrono>
#include <string>

// Long enough for an X connection forwarded over a slow ssh link, whose set-up
// and few round trips take well under a second even at a few hundred
// milliseconds each; short enough that a script learns of a dead peer while
// its user is still looking.
inline constexpr std::chrono::seconds kPeerPatience{5};

// A moment on the monotonic clock, which every process on the machine shares:
// a deadline set before a fork holds in the child too.
class Deadline {
 public:
  using Clock = std::chrono::steady_clock;

  static Deadline FromNow(Clock::duration patience = kPeerPatience) {
    return Deadline(Clock::now() + patience);
  }

  bool Passed() const { return Clock::now() >= when_; }
  // For poll(): whole milliseconds left, rounded up, never negative.
  int MillisecondsLeft() const;
  // Whole seconds left, rounded up, at least 1: for alarm().
  unsigned SecondsLeft() const;

 private:
  explicit Deadline(Clock::time_point when) : when_(when) {}
  Clock::time_point when_;
};

// "within 5 s", for the reason given when a deadline passes.
std::string WithinPatience();

// "<peer> did not answer within 5 s".
std::string DidNotAnswer(const std::string& peer);
