// The clipboard on Linux: Wayland, X11 or the terminal, whichever applies.
#include "capture/captured_text.h"
#include "clipboard/clipboard.h"
#include "clipboard/clipboard_choice.h"

// No Unix back end keeps anything across the component's life: each run
// decides anew which one serves.
struct TClipboard::State {};
TClipboard::TClipboard() = default;
TClipboard::~TClipboard() = default;

Outcome PutClipboardText(TClipboard&, CapturedText& text) {
  return PutWithFirstThatApplies(PlatformBackEnds(), text.View(), WhatWouldServe());
}
