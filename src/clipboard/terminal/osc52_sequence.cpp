// Base64, the OSC 52 sequence and its wrappings for the multiplexers, as pure functions of the
// text.
#include "clipboard/terminal/osc52_sequence.h"

#include <algorithm>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kIntroducer = "\x1b]52;c;";
constexpr char kBell = '\a';
constexpr std::string_view kTmuxOpening = "\x1bPtmux;";
constexpr std::string_view kStringTerminator = "\x1b\\";
// An OSC with a number no one gives a meaning: screen keeps it as one string
// and drops it, tmux drops it at the ESC that opens its own form.
constexpr std::string_view kDroppedOsc = "\x1b]9999;";

// Into room reserved beforehand: a string that grew would leave the text's
// encoding behind in the memory it gave up.
template <typename String>
void AppendBase64(String& encoded, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    unsigned group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      unsigned byte = i < count ? static_cast<unsigned char>(bytes[at + i]) : 0;
      group = group << 8 | byte;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      encoded.push_back(i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=');
    }
  }
}

std::size_t WrappedForTmuxSize(std::string_view sequence) {
  return kTmuxOpening.size() + sequence.size() +
         std::count(sequence.begin(), sequence.end(), '\x1b') + kStringTerminator.size();
}

std::size_t WrappedForScreenSize(std::string_view sequence) {
  std::size_t chunks = (sequence.size() + kScreenChunkContent - 1) / kScreenChunkContent;
  return sequence.size() + chunks * 4;
}

void AppendWrappedForTmux(DumpExcludedString& wrapped, std::string_view sequence) {
  wrapped += kTmuxOpening;
  for (char c : sequence) {
    if (c == '\x1b') wrapped.push_back(c);
    wrapped.push_back(c);
  }
  wrapped += kStringTerminator;
}

void AppendWrappedForScreen(DumpExcludedString& wrapped, std::string_view sequence) {
  for (std::size_t at = 0; at < sequence.size(); at += kScreenChunkContent) {
    wrapped += "\x1bP";
    wrapped += sequence.substr(at, kScreenChunkContent);
    wrapped += kStringTerminator;
  }
}

// What screen keeps as the dropped OSC's string: up to the sequence's BEL,
// which ends it; the ESC \ after that ends nothing screen has open.
std::size_t DroppedOscStringSize(std::string_view sequence) {
  return kDroppedOsc.size() - 2 + WrappedForTmuxSize(sequence) - kStringTerminator.size() - 1;
}

// Room for `size` bytes, never inside the string object itself.
void ReserveOwnPages(DumpExcludedString& string, std::size_t size) {
  string.reserve(std::max(size, kDumpExcludedLeast));
}

}  // namespace

std::string Base64(std::string_view bytes) {
  std::string encoded;
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  AppendBase64(encoded, bytes);
  return encoded;
}

std::size_t Osc52SequenceSize(std::size_t text_size) {
  // The final 1 is the BEL. Five bytes of text need 7 + 8 + 1 = 16.
  return kIntroducer.size() + (text_size + 2) / 3 * 4 + 1;
}

DumpExcludedString Osc52Sequence(std::string_view text) {
  DumpExcludedString sequence;
  ReserveOwnPages(sequence, Osc52SequenceSize(text.size()));
  sequence += kIntroducer;
  AppendBase64(sequence, text);
  sequence.push_back(kBell);
  return sequence;
}

DumpExcludedString WrapForScreen(std::string_view sequence) {
  DumpExcludedString wrapped;
  ReserveOwnPages(wrapped, WrappedForScreenSize(sequence));
  AppendWrappedForScreen(wrapped, sequence);
  return wrapped;
}

DumpExcludedString WrapForTmux(std::string_view sequence) {
  DumpExcludedString wrapped;
  ReserveOwnPages(wrapped, WrappedForTmuxSize(sequence));
  AppendWrappedForTmux(wrapped, sequence);
  return wrapped;
}

DumpExcludedString ForFarMultiplexer(std::string_view sequence, FarMultiplexer far) {
  DumpExcludedString forms;
  if (far == FarMultiplexer::kTmux) {
    ReserveOwnPages(forms, WrappedForTmuxSize(sequence) + sequence.size());
    AppendWrappedForTmux(forms, sequence);
    forms += sequence;
    return forms;
  }
  bool fits_screen = DroppedOscStringSize(sequence) <= kScreenChunkContent;
  ReserveOwnPages(
      forms,
      WrappedForScreenSize(sequence) +
          (fits_screen ? kDroppedOsc.size() + WrappedForTmuxSize(sequence) + sequence.size() : 0));
  AppendWrappedForScreen(forms, sequence);
  if (fits_screen) {
    forms += kDroppedOsc;
    AppendWrappedForTmux(forms, sequence);
    forms += sequence;
  }
  return forms;
}
