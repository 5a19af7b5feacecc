// The clipboard on Windows: the component owns the window the clipboard is opened for.
#include <optional>

#include "capture/captured_text.h"
#include "clipboard/clipboard.h"
#include "clipboard/windows/windows_foreground.h"

// The window is made once the warm-up has loaded what it needs, at the first
// placing, by the thread that places.
struct TClipboard::State {
  std::optional<Win32WarmUp> warm_up{std::in_place};
  std::optional<Win32Window> window;

  const Win32Window& Window() {
    warm_up.reset();
    if (!window) window.emplace();
    return *window;
  }
};

TClipboard::TClipboard() : state_(std::make_unique<State>()) {}

TClipboard::~TClipboard() = default;

Outcome PutClipboardText(TClipboard& clipboard, CapturedText& text) {
  void* block = text.ReleaseGlobalBlock();
  if (block == nullptr) return Failure{"out of memory", ""};
  return PutWin32ClipboardBlock(clipboard.state_->Window(), block);
}
