// The Win32 back end: CF_TEXT placed on behalf of a hidden window of our own.
#pragma once

#include <optional>

#include "clipboard/back_end.h"

class CapturedText;

// A message-only window of this process, never shown, for the clipboard to be
// opened for: with no window, SetClipboardData after EmptyClipboard fails.
class Win32Window {
 public:
  Win32Window();
  ~Win32Window();
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  void* Handle() const { return handle_; }        // an HWND; null when it could not be made
  unsigned long Error() const { return error_; }  // GetLastError of a failed creation

 private:
  void* handle_ = nullptr;
  unsigned long error_ = 0;
};

// A thread that makes and destroys a throwaway window while the text is still
// being read: a process's first window costs tens of milliseconds under Wine,
// where the display driver loads then. Destroying it waits for the thread.
class Win32WarmUp {
 public:
  Win32WarmUp();
  ~Win32WarmUp();
  Win32WarmUp(const Win32WarmUp&) = delete;
  Win32WarmUp& operator=(const Win32WarmUp&) = delete;

 private:
  void* thread_ = nullptr;  // a HANDLE; null when no thread could be started
};

// What the back end keeps for the component's life. The warm-up starts as the
// component is made, before any input is read; the window is made once the
// warm-up has loaded what it needs, at the first placing, by the thread that
// places.
struct Win32Clipboard {
  std::optional<Win32WarmUp> warm_up{std::in_place};
  std::optional<Win32Window> window;
};

// Takes the text's block, ends it with a NUL and trims it to the text, then
// empties the clipboard and places the block as CF_TEXT; the system makes the
// other text formats from it. The block is the system's or freed, whatever
// happens, and the text is empty afterwards; "out of memory" when no room for
// the NUL could be had. Waits about a second for another program to let go of
// the clipboard, then fails with "cannot open the clipboard". The clipboard is
// closed again in every case, and unchanged unless placing itself failed.
// Never passes over: Windows always has its clipboard.
Attempt TryPutWin32Text(Win32Clipboard& clipboard, CapturedText& text);
