// The clipboard on Windows: the component owns the window the clipboard is opened for.
#include "clipboard/clipboard.h"
#include "clipboard/win32_clipboard.h"

struct TClipboard::State {
  Win32Window window;
};

TClipboard::TClipboard() : state_(std::make_unique<State>()) {}

TClipboard::~TClipboard() = default;

Outcome PutClipboardText(TClipboard& clipboard, std::string_view text) {
  return PutWin32ClipboardText(clipboard.GetState()->window, text);
}
