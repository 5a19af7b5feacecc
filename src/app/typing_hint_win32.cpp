// The typing hint on Windows: both handles the console's, the text ended by Ctrl-Z and Enter.
#include "app/typing_hint.h"

#include <windows.h>

namespace {

// The console itself, not merely a character device: NUL is one too.
bool IsConsole(DWORD which) {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(which), &mode) != 0;
}

}  // namespace

const char* TypingHint() {
  if (!IsConsole(STD_INPUT_HANDLE) || !IsConsole(STD_ERROR_HANDLE)) return nullptr;
  return "reading the text from the console until Ctrl-Z, Enter";
}
