// TClipboard: the component through which the text reaches the system clipboard.
#pragma once

#include <memory>

#include "common/failure.h"

class CapturedText;

// Making or destroying the component touches no clipboard: the system's
// clipboard is reached only inside PutClipboardText.
class TClipboard {
 public:
  TClipboard();
  ~TClipboard();
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;

 private:
  // What the platform keeps for the component's life, its own business: on
  // Windows the hidden window the clipboard is opened for; nothing elsewhere.
  struct State;
  std::unique_ptr<State> state_;

  friend Outcome PutClipboardText(TClipboard& clipboard, CapturedText& text);
};

// Makes `text` the clipboard's only content, as plain text. On success every
// later paste, the command step's included, sees the new text, and it stays
// after the process exits. On failure ("cannot open the clipboard") the
// clipboard is as it was. Where the platform can, the text's block becomes
// the clipboard's, with nothing copied (Windows), and `text` is empty
// afterwards.
Outcome PutClipboardText(TClipboard& clipboard, CapturedText& text);
