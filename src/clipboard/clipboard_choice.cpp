// The walk of a table of back ends and the message when none applies.
#include "clipboard/clipboard_choice.h"

#include <string>

Outcome PutWithFirstThatApplies(std::span<const ClipboardBackEnd> back_ends,
                                std::span<const BackEndState> states, CapturedText& text,
                                std::string_view what_would_serve) {
  std::string reasons;
  for (std::size_t i = 0; i < back_ends.size(); ++i) {
    Attempt attempt = back_ends[i].put(states[i].get(), text);
    if (std::holds_alternative<Served>(attempt)) return std::nullopt;
    if (auto* failure = std::get_if<Failure>(&attempt)) return std::move(*failure);
    if (!reasons.empty()) reasons += "; ";
    reasons += std::get<PassedOver>(attempt).reason;
  }
  if (!what_would_serve.empty()) reasons += " (needs " + std::string(what_would_serve) + ")";
  return CannotOpenClipboard(reasons);
}
