// The clipboard on Linux and other X11 systems: the CLIPBOARD selection.
#include "clipboard/clipboard.h"

#include "clipboard/x11_clipboard.h"

Outcome PutClipboardText(TClipboard&, std::string_view text) { return PutX11ClipboardText(text); }
