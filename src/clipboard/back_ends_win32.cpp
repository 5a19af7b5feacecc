// The back ends on Windows: the Win32 clipboard, which is always there.
#include "clipboard/back_ends.h"

#include "clipboard/windows/windows_foreground.h"

namespace {

constexpr ClipboardBackEnd kBackEnds[] = {
    KeepingBackEnd<Win32Clipboard, TryPutWin32Text>("Win32"),
};

}  // namespace

std::span<const ClipboardBackEnd> PlatformBackEnds() { return kBackEnds; }

std::string_view WhatWouldServe() { return {}; }
