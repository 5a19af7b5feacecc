// The text rules on blocks, split at every point, against a byte-by-byte model.
#include "capture/text_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "support/capture_cases.h"

namespace {

// The rules stated one byte at a time, to check the scanning version against.
std::string ModelOfRules(const std::string& input) {
  std::string kept;
  for (char byte : input) {
    if (byte == '\x1a') break;
    if (byte != '\r' && byte != '\0') kept += byte;
  }
  return kept;
}

// Applies the rules to `input` cut into two blocks at `cut`, as two reads would.
std::string ApplyInTwoBlocks(std::string input, std::size_t cut) {
  std::string first = input.substr(0, cut), second = input.substr(cut);
  TextRulesResult a = ApplyTextRules(first.data(), first.size());
  std::string kept = first.substr(0, a.length);
  if (a.end_of_text) return kept;
  TextRulesResult b = ApplyTextRules(second.data(), second.size());
  return kept + second.substr(0, b.length);
}

TEST(TextRules, KeepsWhatEachCaseExpectsWhereverTheInputIsSplit) {
  for (const clipin_test::TextCase& c : clipin_test::CaptureCases()) {
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      EXPECT_EQ(ApplyInTwoBlocks(c.input, cut), c.expected) << c.name << " cut at " << cut;
    }
  }
}

// Long blocks go through the vector path, which packs 16 bytes at a time:
// every mix of bytes to drop within and across those 16, and a Ctrl-Z anywhere.
TEST(TextRules, MatchesTheModelOnLongRandomBlocks) {
  std::mt19937 random(20240601);
  const char alphabet[] = {'a', 'b', '\n', '\r', '\0', '\xff', '\x1a'};
  for (int round = 0; round < 3000; ++round) {
    std::size_t size = random() % 300;
    // Mostly text, with rule bytes more or less dense from round to round.
    unsigned density = 1 + random() % 8;
    std::string input;
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t pick = random() % (density * 2) < 2 ? 3 + random() % 2 : random() % 3;
      if (random() % 400 == 0) pick = 6;
      if (random() % 50 == 0) pick = 5;
      input += alphabet[pick];
    }
    std::size_t cut = size == 0 ? 0 : random() % (size + 1);
    ASSERT_EQ(ApplyInTwoBlocks(input, cut), ModelOfRules(input))
        << "round " << round << ", " << size << " bytes cut at " << cut;
  }
}

TEST(TextRules, CtrlZEndsTheTextAndIsReported) {
  std::string input = "ab\r\x1a\rcd";
  TextRulesResult result = ApplyTextRules(input.data(), input.size());
  EXPECT_TRUE(result.end_of_text);
  EXPECT_EQ(input.substr(0, result.length), "ab");
}

}  // namespace
