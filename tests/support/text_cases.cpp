// Test names for the capture cases, kept bytes, and the byte comparison.
#include "support/text_cases.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

namespace clipin_test {

void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

std::string EveryKeptByte() {
  std::string bytes;
  for (int byte = 0x01; byte <= 0xFF; ++byte) {
    if (byte != 0x0D && byte != 0x1A) bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

std::string EveryKeptByteAsUtf8() {
  std::string text;
  for (char byte : EveryKeptByte()) {
    unsigned value = static_cast<unsigned char>(byte);
    if (value < 0x80) {
      text.push_back(byte);
    } else {
      text.push_back(static_cast<char>(0xC0 | value >> 6));
      text.push_back(static_cast<char>(0x80 | (value & 0x3F)));
    }
  }
  return text + "\xe2\x82\xac \xf0\x9f\x98\x80";
}

std::string MakeKeptBytes(std::size_t size) {
  std::string text(size, '\0');
  std::uint32_t state = 12345;
  for (auto& byte : text) {
    do {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<char>(state >> 24);
    } while (byte == '\0' || byte == '\r' || byte == '\x1a');
  }
  return text;
}

::testing::AssertionResult SameBytes(const std::string& got, const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  auto mismatch = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  std::size_t at = static_cast<std::size_t>(mismatch.first - got.begin());
  auto excerpt = [at](const std::string& text) {
    std::ostringstream shown;
    std::size_t from = at < 16 ? 0 : at - 16;
    for (std::size_t i = from; i < std::min(text.size(), at + 16); ++i) {
      shown << (i == at ? "[" : "") << static_cast<int>(static_cast<unsigned char>(text[i]))
            << (i == at ? "]" : "") << ' ';
    }
    return shown.str();
  };
  return ::testing::AssertionFailure()
         << "got " << got.size() << " bytes, want " << want.size() << "; first difference at " << at
         << "\n  got:  " << excerpt(got) << "\n  want: " << excerpt(want);
}

}  // namespace clipin_test
