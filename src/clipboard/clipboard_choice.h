// Which clipboard serves this environment, decided once per run from a fixed order.
#pragma once

#include <span>
#include <string_view>

#include "clipboard/back_end.h"

// A back end puts the text on its clipboard, fails, or passes over.
using ClipboardBackEnd = Attempt (*)(std::string_view text);

// Wayland data-control, then X11, then the terminal's OSC 52, the first that
// applies serving.
std::span<const ClipboardBackEnd> PlatformBackEnds();

// Where one of them would serve, for the user who has none: "a desktop
// session, ssh -X or ssh -t, or tmux".
std::string_view WhatWouldServe();

// Tries `back_ends` in order until one does not pass over, and returns what it
// made of the text. When all pass over: "cannot open the clipboard" with each
// one's reason, in order, joined by "; ", then " (needs <what_would_serve>)"
// when that is given.
Outcome PutWithFirstThatApplies(std::span<const ClipboardBackEnd> back_ends, std::string_view text,
                                std::string_view what_would_serve = {});
