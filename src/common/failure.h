// Failures as values, carried up to the entry, which alone prints them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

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

// The full message line, without the line feed. Control characters in `what`
// and `reason` are shown escaped ("\n", "\x1b"), so that whatever a peer put
// in its reason, the message stays one line and sends the terminal nothing
// but text.
std::string FailureMessage(const Failure& failure);

// Writes the message line to standard error.
void ReportFailure(const Failure& failure);

// A line of the same form for what is no failure: "clipin: <what>: <reason>".
void ReportNotice(std::string_view what, std::string_view reason = {});
