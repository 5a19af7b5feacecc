// The Win32 back end: CF_TEXT placed on behalf of a hidden window of our own.
#pragma once

#include "common/failure.h"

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

// Empties the clipboard and places the movable global block (an HGLOBAL) that
// holds the text and its NUL, unlocked, as CF_TEXT; the system makes the
// other text formats from it. The block is ours to place or free, whatever
// happens. Waits about a second for another program to let go of the
// clipboard, then fails with "cannot open the clipboard". The clipboard is
// closed again in every case, and unchanged unless placing itself failed.
Outcome PutWin32ClipboardBlock(const Win32Window& window, void* block);
