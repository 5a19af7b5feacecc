// The Win32 back end: a movable block under CF_TEXT, the clipboard held open briefly.
#include "clipboard/windows/windows_foreground.h"

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>

#include "capture/captured_text.h"

namespace {

// Viewers, remote-desktop helpers and clipboard managers open the clipboard
// all the time, and let go within milliseconds.
constexpr ULONGLONG kOpenPatience = 1000;  // ms
constexpr DWORD kOpenRetryWait = 10;       // ms

// The system's text for `error`, as the last part of our one-line message.
std::string SystemMessage(DWORD error) {
  char* text = nullptr;
  DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string message(text != nullptr ? text : "", length);
  LocalFree(text);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                              message.back() == ' ' || message.back() == '.')) {
    message.pop_back();
  }
  return message + (message.empty() ? "" : " ") + "(error " + std::to_string(error) + ")";
}

Failure CannotOpen(const char* step, DWORD error) {
  return CannotOpenClipboard(std::string(step) + ": " + SystemMessage(error));
}

struct BlockFreer {
  void operator()(void* block) const { GlobalFree(block); }
};
using TextBlock = std::unique_ptr<void, BlockFreer>;

// Closes the clipboard on every way out, a failure to allocate a message's included.
struct ClipboardCloser {
  ~ClipboardCloser() { CloseClipboard(); }
};

bool OpenWithPatience(HWND window) {
  ULONGLONG deadline = GetTickCount64() + kOpenPatience;
  while (!OpenClipboard(window)) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(kOpenRetryWait);
  }
  return true;
}

// With the clipboard open: empties it once and places the block.
Outcome PlaceBlock(TextBlock block) {
  if (!EmptyClipboard()) return CannotOpen("cannot empty it", GetLastError());
  if (SetClipboardData(CF_TEXT, block.get()) == nullptr) {
    return CannotOpen("cannot place the text", GetLastError());
  }
  // Placed, the block is the system's: never touched again.
  block.release();
  return std::nullopt;
}

// A predefined class, so nothing needs registering; HWND_MESSAGE keeps it off
// the desktop and out of every broadcast.
HWND MakeMessageWindow() {
  return CreateWindowExA(0, "STATIC", "clipin", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleA(nullptr), nullptr);
}

// A window belongs to the thread that made it and goes with it, so this one
// only loads what every window needs.
DWORD WINAPI WarmUp(void*) {
  if (HWND window = MakeMessageWindow()) DestroyWindow(window);
  return 0;
}

// The block, unlocked, holds the text and its NUL. It is ours to place or
// free, whatever happens.
Outcome PutBlock(const Win32Window& window, void* text_block) {
  TextBlock block(text_block);
  if (window.Handle() == nullptr) return CannotOpen("cannot make a window", window.Error());
  if (!OpenWithPatience(static_cast<HWND>(window.Handle()))) {
    DWORD error = GetLastError();
    // Access is denied while another window has the clipboard open.
    return CannotOpen(
        error == ERROR_ACCESS_DENIED ? "another program keeps it open" : "OpenClipboard failed",
        error);
  }
  ClipboardCloser closer;
  return PlaceBlock(std::move(block));
}

// Whoever copies the block takes its whole size, not the text's: it is
// trimmed, which leaves it where it is; one that could not be trimmed still
// holds the text. Null when no room for the NUL could be had.
HGLOBAL TakeBlock(CapturedText& text) {
  if (!text.Reserve(1)) return nullptr;
  *text.Tail() = '\0';
  std::size_t size = text.Size() + 1;
  HGLOBAL block = GlobalHandle(text.ReleaseBlock());
  GlobalUnlock(block);
  if (HGLOBAL trimmed = GlobalReAlloc(block, size, GMEM_MOVEABLE)) block = trimmed;
  return block;
}

}  // namespace

Win32WarmUp::Win32WarmUp()
    : thread_(CreateThread(nullptr, 64 * 1024, WarmUp, nullptr, 0, nullptr)) {}

Win32WarmUp::~Win32WarmUp() {
  if (thread_ == nullptr) return;
  WaitForSingleObject(thread_, INFINITE);
  CloseHandle(thread_);
}

Win32Window::Win32Window() {
  handle_ = MakeMessageWindow();
  if (handle_ == nullptr) error_ = GetLastError();
}

Win32Window::~Win32Window() {
  if (handle_ != nullptr) DestroyWindow(static_cast<HWND>(handle_));
}

Attempt TryPutWin32Text(Win32Clipboard& clipboard, CapturedText& text) {
  HGLOBAL block = TakeBlock(text);
  if (block == nullptr) return Failure{"out of memory", ""};
  clipboard.warm_up.reset();
  if (!clipboard.window) clipboard.window.emplace();
  return AttemptOf(PutBlock(*clipboard.window, block));
}
