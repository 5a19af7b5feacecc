// Base64 and the OSC 52 sequence, as pure functions of the text.
#include "clipboard/terminal/osc52_sequence.h"

#include <algorithm>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kIntroducer = "\x1b]52;c;";
constexpr char kBell = '\a';

// Into room reserved beforehand: a string that grew would leave the text's
// encoding behind in the memory it gave up.
void AppendBase64(std::string& encoded, std::string_view bytes) {
  // Each pass packs three bytes into a 24-bit group and cuts it into four 6-bit digits, highest
  // first.
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    unsigned group = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      // Without the cast, a byte above 0x7f could be sign-extended and overwrite the bytes already
      // in the group.
      unsigned byte = i < count ? static_cast<unsigned char>(bytes[at + i]) : 0;
      group = group << 8 | byte;
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // `count` bytes fill `count` + 1 digits and '=' pads the rest: "M" gives the group 0x4d0000,
      // digits 19 and 16, so "TQ==".
      encoded.push_back(i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=');
    }
  }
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

std::string Osc52Sequence(std::string_view text) {
  std::string sequence;
  sequence.reserve(Osc52SequenceSize(text.size()));
  sequence += kIntroducer;
  AppendBase64(sequence, text);
  sequence.push_back(kBell);
  return sequence;
}

std::string WrapForScreen(std::string_view sequence) {
  std::string wrapped;
  std::size_t chunks = (sequence.size() + kScreenChunkContent - 1) / kScreenChunkContent;
  // Each chunk adds four bytes, two before its content and two after: 1000 bytes make two chunks
  // and 1008 bytes.
  wrapped.reserve(sequence.size() + chunks * 4);
  for (std::size_t at = 0; at < sequence.size(); at += kScreenChunkContent) {
    wrapped += "\x1bP";
    // substr() stops at the end of the sequence, so the last piece may be shorter.
    wrapped += sequence.substr(at, kScreenChunkContent);
    wrapped += "\x1b\\";
  }
  return wrapped;
}
