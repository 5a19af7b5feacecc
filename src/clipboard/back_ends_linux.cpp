// The back ends on Linux, in the order they are tried, and where one would serve.
#include "clipboard/back_ends.h"

#include "clipboard/terminal/terminal_foreground.h"
#include "clipboard/wayland/wayland_foreground.h"
#include "clipboard/x11/x11_foreground.h"

namespace {

// A Wayland session with Xwayland sets DISPLAY too: its own clipboard comes
// before the bridge to it. The README, the man page and the package's
// description give the same order (checked by clipboard_unit_test).
constexpr ClipboardBackEnd kBackEnds[] = {
    ReadingBackEnd<TryPutWaylandText>("Wayland"),
    ReadingBackEnd<TryPutX11Text>("X11"),
    ReadingBackEnd<TryPutOsc52Text>("terminal"),
};

}  // namespace

std::span<const ClipboardBackEnd> PlatformBackEnds() { return kBackEnds; }

std::string_view WhatWouldServe() { return "a desktop session, ssh -X or ssh -t, or tmux"; }
