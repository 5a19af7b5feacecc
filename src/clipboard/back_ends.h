// This platform's back ends, defined in back_ends_linux.cpp and back_ends_win32.cpp.
#pragma once

#include <span>
#include <string_view>

#include "clipboard/clipboard_choice.h"

// This platform's back ends, in the order they are tried, the first that
// applies serving (Linux: Wayland data-control, X11, the terminal; Windows: Win32).
std::span<const ClipboardBackEnd> PlatformBackEnds();

// Where one of them would serve, for the user who has none ("a desktop
// session, ssh -X or ssh -t, or tmux"); empty where one always applies.
std::string_view WhatWouldServe();
