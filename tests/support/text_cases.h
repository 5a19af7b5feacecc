// The capture cases as test parameters, kept bytes, and a byte comparison that stays readable.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "support/capture_cases.h"

namespace clipin_test {

// Names, not byte dumps, in test listings.
void PrintTo(const TextCase& c, std::ostream* os);

// Every byte from 0x01 to 0xFF that the text rules keep (all but CR and Ctrl-Z), once each.
std::string EveryKeptByte();

// Every value EveryKeptByte holds, as the UTF-8 of that code point, then a character of
// three bytes and one of four: a text that is valid UTF-8, with characters of every length.
std::string EveryKeptByteAsUtf8();

// A Latin-1 text (not UTF-8), and what it reads as in Latin-1, encoded as UTF-8.
inline constexpr const char* kLatin1Text = "caf\xe9 na\xefve \xbd\n";
inline constexpr const char* kLatin1TextAsUtf8 = "caf\xc3\xa9 na\xc3\xafve \xc2\xbd\n";

// Pseudo-random bytes that clipin must pass through untouched: every byte but NUL, CR and
// Ctrl-Z. The same size gives the same text.
std::string MakeKeptBytes(std::size_t size);

// Sizes and the first difference: printing megabytes of text would drown the failure.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);

}  // namespace clipin_test
