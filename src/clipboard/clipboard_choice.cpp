// The order of the back ends and the message when none applies.
#include "clipboard/clipboard_choice.h"

#include <string>

#include "clipboard/terminal/terminal_foreground.h"
#include "clipboard/wayland/wayland_foreground.h"
#include "clipboard/x11/x11_foreground.h"

namespace {

constexpr ClipboardBackEnd kBackEnds[] = {TryPutWaylandText, TryPutX11Text, TryPutOsc52Text};

}  // namespace

std::span<const ClipboardBackEnd> PlatformBackEnds() { return kBackEnds; }

std::string_view WhatWouldServe() { return "a desktop session, ssh -X or ssh -t, or tmux"; }

Outcome PutWithFirstThatApplies(std::span<const ClipboardBackEnd> back_ends, std::string_view text,
                                std::string_view what_would_serve) {
  std::string reasons;
  for (ClipboardBackEnd put : back_ends) {
    Attempt attempt = put(text);
    if (std::holds_alternative<Served>(attempt)) return std::nullopt;
    if (auto* failure = std::get_if<Failure>(&attempt)) return std::move(*failure);
    if (!reasons.empty()) reasons += "; ";
    reasons += std::get<PassedOver>(attempt).reason;
  }
  if (!what_would_serve.empty()) reasons += " (needs " + std::string(what_would_serve) + ")";
  return CannotOpenClipboard(reasons);
}
