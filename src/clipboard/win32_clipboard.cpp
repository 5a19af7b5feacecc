// The Win32 back end: a movable block under CF_TEXT, the clipboard held open briefly.
#include "clipboard/win32_clipboard.h"

#include <windows.h>

#include <cstring>
#include <string>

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
  return Failure{"cannot open the clipboard", std::string(step) + ": " + SystemMessage(error)};
}

// The block is filled before the clipboard is opened, so that the clipboard
// is held for the shortest time and a lack of memory leaves it untouched.
HGLOBAL MakeTextBlock(std::string_view text) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (block == nullptr) return nullptr;
  void* bytes = GlobalLock(block);
  if (bytes == nullptr) {
    GlobalFree(block);
    return nullptr;
  }
  std::memcpy(bytes, text.data(), text.size());
  static_cast<char*>(bytes)[text.size()] = '\0';
  GlobalUnlock(block);
  return block;
}

bool OpenWithPatience(HWND window) {
  ULONGLONG deadline = GetTickCount64() + kOpenPatience;
  while (!OpenClipboard(window)) {
    if (GetTickCount64() >= deadline) return false;
    Sleep(kOpenRetryWait);
  }
  return true;
}

// With the clipboard open: empties it once and places the block. False, with
// the reason, when the block is still ours.
Outcome PlaceBlock(HGLOBAL block) {
  if (!EmptyClipboard()) return CannotOpen("cannot empty it", GetLastError());
  if (SetClipboardData(CF_TEXT, block) == nullptr) {
    return CannotOpen("cannot place the text", GetLastError());
  }
  return std::nullopt;
}

}  // namespace

Win32Window::Win32Window() {
  // A predefined class, so nothing needs registering; HWND_MESSAGE keeps it
  // off the desktop and out of every broadcast.
  handle_ = CreateWindowExA(0, "STATIC", "clipin", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            GetModuleHandleA(nullptr), nullptr);
  if (handle_ == nullptr) error_ = GetLastError();
}

Win32Window::~Win32Window() {
  if (handle_ != nullptr) DestroyWindow(static_cast<HWND>(handle_));
}

Outcome PutWin32ClipboardText(const Win32Window& window, std::string_view text) {
  if (window.Handle() == nullptr) return CannotOpen("cannot make a window", window.Error());
  HGLOBAL block = MakeTextBlock(text);
  if (block == nullptr) return Failure{"out of memory", ""};
  if (!OpenWithPatience(static_cast<HWND>(window.Handle()))) {
    DWORD error = GetLastError();
    GlobalFree(block);
    return CannotOpen("another program keeps it open", error);
  }
  Outcome placed = PlaceBlock(block);
  // Placed, the block is the system's: never touched again.
  if (placed) GlobalFree(block);
  CloseClipboard();
  return placed;
}
