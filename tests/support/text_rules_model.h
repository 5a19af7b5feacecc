// The text rules and UTF-8 stated one byte at a time: obviously right, to hold the scanning
// versions to.
#pragma once

#include <string>
#include <string_view>

namespace clipin_test {

// What the clipboard keeps of `input`: all before the first Ctrl-Z, less CR and NUL bytes.
std::string ModelOfRules(std::string_view input);

// Whether `text` is valid UTF-8 (RFC 3629), decoded one code point at a time.
bool ModelIsUtf8(std::string_view text);

}  // namespace clipin_test
