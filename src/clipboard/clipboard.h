// TClipboard: the component through which the text reaches the system clipboard.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "clipboard/clipboard_choice.h"
#include "common/failure.h"

// Making the component prepares each back end of its table (the Windows one
// starts its warm-up then); neither making nor destroying it touches a
// clipboard: the system's clipboard is reached only inside PutClipboardText.
class TClipboard {
 public:
  // This platform's back ends, in their order.
  TClipboard();
  // `back_ends` in their order; `what_would_serve` ends the message when none applies.
  TClipboard(std::span<const ClipboardBackEnd> back_ends, std::string_view what_would_serve);
  ~TClipboard();
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

  // What PutClipboardText does.
  Outcome Put(CapturedText& text) {
    return PutWithFirstThatApplies(back_ends_, states_, text, what_would_serve_);
  }

 private:
  std::span<const ClipboardBackEnd> back_ends_;
  std::string_view what_would_serve_;
  std::vector<BackEndState> states_;  // one a back end, in the table's order
};

// Makes `text` the clipboard's only content, as plain text, through the first
// back end that applies. On success every later paste, the command step's
// included, sees the new text, and it stays after the process exits. On
// failure ("cannot open the clipboard") the clipboard is as it was. Where the
// platform can, the text's block becomes the clipboard's, with nothing copied
// (Windows), and `text` is empty afterwards.
inline Outcome PutClipboardText(TClipboard& clipboard, CapturedText& text) {
  return clipboard.Put(text);
}
