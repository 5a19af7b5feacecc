// The component: the platform's table of back ends and what each keeps meanwhile.
#include "clipboard/clipboard.h"

#include "clipboard/back_ends.h"

TClipboard::TClipboard() : TClipboard(PlatformBackEnds(), WhatWouldServe()) {}

TClipboard::TClipboard(std::span<const ClipboardBackEnd> back_ends,
                       std::string_view what_would_serve)
    : back_ends_(back_ends), what_would_serve_(what_would_serve) {
  states_.reserve(back_ends_.size());
  for (const ClipboardBackEnd& back_end : back_ends_) {
    states_.push_back(back_end.prepare != nullptr ? back_end.prepare() : nullptr);
  }
}

TClipboard::~TClipboard() = default;
