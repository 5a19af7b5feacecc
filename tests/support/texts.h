// Large test texts and a comparison of them that prints a difference, not megabytes.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace clipin_test {

// Pseudo-random bytes that clipin must pass through untouched: every byte but NUL, CR and
// Ctrl-Z. The same size gives the same text.
std::string MakeKeptBytes(std::size_t size);

// Success when equal; otherwise the sizes and the bytes around the first difference.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);

}  // namespace clipin_test
