// Failures as values, carried up to the entry, which alone prints them.
#pragma once

#include <optional>
#include <string>

// What went wrong, as the one line the user sees: "clipin: <what>: <reason>".
// `reason` may be empty when `what` says it all ("out of memory").
struct Failure {
  std::string what;
  std::string reason;
};

// Nothing when the step succeeded.
using Outcome = std::optional<Failure>;

// The reason text of an errno value.
std::string ErrnoText(int error_number);

// The full message line, without the line feed.
std::string FailureMessage(const Failure& failure);

// Writes the message line to standard error.
void ReportFailure(const Failure& failure);
