// The byte-by-byte model of the text rules, for the unit tests and the capture fuzzer alike.
#include "support/text_rules_model.h"

namespace clipin_test {

std::string ModelOfRules(std::string_view input) {
  std::string kept;
  for (char byte : input) {
    if (byte == '\x1a') break;
    if (byte != '\r' && byte != '\0') kept += byte;
  }
  return kept;
}

bool ModelIsUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length = lead < 0x80         ? 1
                         : lead >> 5 == 0x6  ? 2
                         : lead >> 4 == 0xE  ? 3
                         : lead >> 3 == 0x1E ? 4
                                             : 0;
    if (length == 0 || i + length > text.size()) return false;
    char32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(text[i + k]);
      if (next >> 6 != 0x2) return false;
      code = code << 6 | (next & 0x3F);
    }
    // The shortest form only, and no surrogate or code point past Unicode's last.
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace clipin_test
