// What a clipboard back end tells the choice: served, failed, or not for this environment.
#pragma once

#include <cstdlib>
#include <string>
#include <variant>

#include "common/failure.h"

// This back end does not apply here; `reason` says why, for the message shown
// when none applies ("DISPLAY is not set"). `needs`, when given, says what would
// serve in this very session, in place of the platform's general answer: the
// user is in a desktop session whose compositor lacks what this back end needs.
struct PassedOver {
  std::string reason;
  std::string needs = {};
};

// The text is on the clipboard.
struct Served {};

// A Failure ends the choice: the back end applied and could not do its work.
using Attempt = std::variant<Served, Failure, PassedOver>;

// The failure of a back end that applied: the clipboard stays as it was.
inline Failure CannotOpenClipboard(std::string reason) {
  return Failure{"cannot open the clipboard", std::move(reason)};
}

// An environment variable's value, or null when it is unset or empty: an empty
// DISPLAY names no display either.
inline const char* EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// Why EnvironmentValue(name) is null, for a PassedOver: "DISPLAY is not set",
// or "DISPLAY is empty" when it is set to nothing.
inline std::string NoValueReason(const char* name) {
  return std::string(name) + (std::getenv(name) == nullptr ? " is not set" : " is empty");
}

// An Outcome seen as an attempt of a back end that applied.
inline Attempt AttemptOf(Outcome outcome) {
  if (outcome) return *std::move(outcome);
  return Served{};
}
