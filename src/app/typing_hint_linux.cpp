// The typing hint on Linux: both streams terminals, the text ended by Ctrl-D.
#include "app/typing_hint.h"

#include <unistd.h>

const char* TypingHint() {
  if (isatty(STDIN_FILENO) != 1 || isatty(STDERR_FILENO) != 1) return nullptr;
  return "reading the text from the terminal until Ctrl-D";
}
