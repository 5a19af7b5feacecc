// The text rules stated one byte at a time: obviously right, to hold the scanning versions to.
#pragma once

#include <string>
#include <string_view>

namespace clipin_test {

// What the clipboard keeps of `input`: all before the first Ctrl-Z, less CR and NUL bytes.
std::string ModelOfRules(std::string_view input);

}  // namespace clipin_test
