// TClipboard: the component through which the text reaches the system clipboard.
#pragma once

#include <string_view>

#include "common/failure.h"

// Making or destroying the component touches no clipboard: the system's
// clipboard is reached only inside PutClipboardText.
class TClipboard {
 public:
  TClipboard() = default;
  TClipboard(const TClipboard&) = delete;
  TClipboard& operator=(const TClipboard&) = delete;
};

// Makes `text` the clipboard's only content, as plain text. On success every
// later paste, the command step's included, sees the new text, and it stays
// after the process exits. On failure ("cannot open the clipboard") the
// clipboard is as it was.
Outcome PutClipboardText(TClipboard& clipboard, std::string_view text);
