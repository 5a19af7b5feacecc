// The bytes of the terminal's clipboard sequence (OSC 52), plain and wrapped for the multiplexers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "clipboard/posix/dump_excluded_string.h"

// Terminals silently drop longer sequences, and never say so; this is the
// limit most of them keep.
inline constexpr std::size_t kLargestOsc52Sequence = 100'000;

// GNU screen keeps a string of at most 768 bytes; each DCS chunk's content
// stays below that. tmux, meeting the chunks beyond ssh under
// set-clipboard on, reads the first one's sequence as ended by its ESC \:
// 760 leaves that one's base64 a character past whole groups of four, which
// tmux refuses rather than set a part of the text.
inline constexpr std::size_t kScreenChunkContent = 760;

// Standard base64 (RFC 4648), with padding and without line breaks.
std::string Base64(std::string_view bytes);

// The length of Osc52Sequence(text) for a text of `text_size` bytes.
std::size_t Osc52SequenceSize(std::size_t text_size);

// ESC ] 52 ; c ; <base64 of text> BEL: set the clipboard to `text`. Made in
// one allocation of its final size, as WrapForScreen's result is, so that the
// only copy of the encoded text is the string returned: out of core dumps, and
// cleared when it is freed.
DumpExcludedString Osc52Sequence(std::string_view text);

// `sequence` cut into pieces of at most kScreenChunkContent bytes, each inside
// ESC P ... ESC \, which GNU screen passes on to its own terminal unchanged.
DumpExcludedString WrapForScreen(std::string_view sequence);

// ESC P tmux; <sequence, each ESC doubled> ESC \, which tmux under
// allow-passthrough on hands its own terminal unchanged (tmux(1)); tmux reads
// an ESC inside it as the end of the string unless another follows.
DumpExcludedString WrapForTmux(std::string_view sequence);

// The multiplexer TERM names on the far side of ssh, where TMUX and STY are
// not passed on: tmux* only tmux sets; screen* both screen and tmux do.
enum class FarMultiplexer { kTmux, kScreenOrTmux };

// `sequence` in each form a far multiplexer passes on under its usual
// settings, in one allocation of its final size:
// - kTmux: WrapForTmux(sequence) (for allow-passthrough on), then the
//   sequence itself (for set-clipboard on).
// - kScreenOrTmux: WrapForScreen(sequence); then, when the text is short
//   enough for screen to keep each string whole, WrapForTmux(sequence)
//   inside an OSC that screen and tmux both drop (screen would show tmux's
//   form as text), and the sequence itself. Screen shows the rest of any
//   longer string as text, so a longer text goes in screen's form alone.
DumpExcludedString ForFarMultiplexer(std::string_view sequence, FarMultiplexer far);
