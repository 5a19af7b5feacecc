// How a wait on a peer that gives up at a deadline ended: the one answer of every bounded wait.
#pragma once

enum class WaitEnd { kDone, kTimedOut, kFailed };

struct WaitResult {
  WaitEnd end = WaitEnd::kDone;
  // The system's reason for a failure (an errno), for the message; 0 when it has none, as
  // when libxcb or libwayland keeps the connection's own.
  int error = 0;

  bool Done() const { return end == WaitEnd::kDone; }
  bool TimedOut() const { return end == WaitEnd::kTimedOut; }
  bool Failed() const { return end == WaitEnd::kFailed; }
};

inline constexpr WaitResult kWaitDone{};
inline constexpr WaitResult kWaitTimedOut{WaitEnd::kTimedOut, 0};
// A failure whose reason lies elsewhere, with the connection that failed.
inline constexpr WaitResult kWaitFailed{WaitEnd::kFailed, 0};

// A failure for the system's reason `error` (an errno).
constexpr WaitResult WaitFailed(int error) { return {WaitEnd::kFailed, error}; }
