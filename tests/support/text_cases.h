// The capture cases every end-to-end suite checks, and a byte comparison that stays readable.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

namespace clipin_test {

struct TextCase {
  const char* name;
  std::string input;
  std::string expected;  // what a paste gives after the text rules
};

// Names, not byte dumps, in test listings.
void PrintTo(const TextCase& c, std::ostream* os);

// Line endings, lone carriage returns, Ctrl-Z, NUL, a last line without a line
// feed, a line longer than any read buffer, and nothing at all.
const std::vector<TextCase>& CaptureCases();

// Pseudo-random bytes that clipin must pass through untouched: every byte but NUL, CR and
// Ctrl-Z. The same size gives the same text.
std::string MakeKeptBytes(std::size_t size);

// Sizes and the first difference: printing megabytes of text would drown the failure.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);

}  // namespace clipin_test
