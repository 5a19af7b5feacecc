// The clipboard on Linux and other X11 systems: the CLIPBOARD selection.
#include "clipboard/clipboard.h"

#include "clipboard/x11_clipboard.h"

// The X11 back end keeps nothing across the component's life.
struct TClipboard::State {};
TClipboard::TClipboard() = default;
TClipboard::~TClipboard() = default;

Outcome PutClipboardText(TClipboard&, std::string_view text) { return PutX11ClipboardText(text); }
