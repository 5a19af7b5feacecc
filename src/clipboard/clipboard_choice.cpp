// The walk of a table of back ends and the message when none applies.
#include "clipboard/clipboard_choice.h"

#include <string>

Outcome PutWithFirstThatApplies(std::span<const ClipboardBackEnd> back_ends,
                                std::span<const BackEndState> states, CapturedText& text,
                                std::string_view what_would_serve) {
  std::string reasons;
  std::string needs;
  for (std::size_t i = 0; i < back_ends.size(); ++i) {
    Attempt attempt = back_ends[i].put(states[i].get(), text);
    if (std::holds_alternative<Served>(attempt)) return std::nullopt;
    if (auto* failure = std::get_if<Failure>(&attempt)) return std::move(*failure);
    auto& passed_over = std::get<PassedOver>(attempt);
    if (!reasons.empty()) reasons += "; ";
    reasons += passed_over.reason;
    if (needs.empty()) needs = std::move(passed_over.needs);
  }
  if (needs.empty()) needs = what_would_serve;
  if (!needs.empty()) reasons += " (needs " + needs + ")";
  return CannotOpenClipboard(reasons);
}
