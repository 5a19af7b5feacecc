// The clipboard on Linux and other Unix systems: Wayland, X11 or the terminal, whichever applies.
#include "clipboard/clipboard.h"

#include "clipboard/clipboard_choice.h"

Outcome PutClipboardText(TClipboard&, std::string_view text) {
  return PutWithFirstThatApplies(PlatformBackEnds(), text);
}
