// What a clipboard back end tells the choice: served, failed, or not for this environment.
#pragma once

#include <string>
#include <variant>

#include "common/failure.h"

// This back end does not apply here; `reason` says why, for the message shown
// when none applies ("DISPLAY is not set").
struct PassedOver {
  std::string reason;
};

// The text is on the clipboard.
struct Served {};

// A Failure ends the choice: the back end applied and could not do its work.
using Attempt = std::variant<Served, Failure, PassedOver>;

// An Outcome seen as an attempt of a back end that applied.
inline Attempt AttemptOf(Outcome outcome) {
  if (outcome) return *std::move(outcome);
  return Served{};
}
