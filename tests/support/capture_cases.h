// The capture cases, one table for the unit tests, the end-to-end suites and the fuzzer's seeds.
#pragma once

#include <string>
#include <vector>

namespace clipin_test {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;  // what the clipboard holds after the text rules
};

// Line endings, lone carriage returns, Ctrl-Z, NUL bytes, bytes above 0x7F, a last line
// without a line feed, a line longer than any read buffer, and nothing at all.
const std::vector<TextCase>& CaptureCases();

}  // namespace clipin_test
