// The text rules on blocks, split at every point, against a byte-by-byte model, by every path.
#include "capture/text_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "support/capture_cases.h"
#include "support/text_rules_model.h"

namespace {

using clipin_test::ModelOfRules;

// A path, or none for ApplyTextRules' own choice.
struct Path {
  const char* name;
  bool chosen;
  TextRulesPath path;
};

// ctest lists each case by this, so that its name is the same in every build.
void PrintTo(const Path& p, std::ostream* os) { *os << p.name; }

const Path kPaths[] = {{"chosen", true, TextRulesPath::kBytes},
                       {"bytes", false, TextRulesPath::kBytes},
                       {"words", false, TextRulesPath::kWords},
                       {"vectors", false, TextRulesPath::kVectors},
                       {"shuffled_vectors", false, TextRulesPath::kShuffledVectors}};

class TextRules : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!GetParam().chosen && !HasTextRulesPath(GetParam().path)) {
      GTEST_SKIP() << "this processor or build has no such path";
    }
  }

  static TextRulesResult Apply(std::string& block) {
    const Path& path = GetParam();
    return path.chosen ? ApplyTextRules(block.data(), block.size())
                       : ApplyTextRulesBy(path.path, block.data(), block.size());
  }

  // Applies the rules to `input` cut into two blocks at `cut`, as two reads would.
  static std::string ApplyInTwoBlocks(std::string input, std::size_t cut) {
    std::string first = input.substr(0, cut), second = input.substr(cut);
    TextRulesResult a = Apply(first);
    std::string kept = first.substr(0, a.length);
    if (a.end_of_text) return kept;
    TextRulesResult b = Apply(second);
    return kept + second.substr(0, b.length);
  }
};

TEST_P(TextRules, KeepsWhatEachCaseExpectsWhereverTheInputIsSplit) {
  for (const clipin_test::TextCase& c : clipin_test::CaptureCases()) {
    for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
      EXPECT_EQ(ApplyInTwoBlocks(c.input, cut), c.expected) << c.name << " cut at " << cut;
    }
  }
}

// Long blocks go through the word and vector paths, which take 8 and 16 bytes
// at a time: every mix of bytes to drop within and across those, clean blocks
// before and after the first byte to drop, and a Ctrl-Z anywhere.
TEST_P(TextRules, MatchesTheModelOnLongRandomBlocks) {
  std::mt19937 random(20240601);
  const char alphabet[] = {'a', 'b', '\n', '\r', '\0', '\xff', '\x1a', '\x0c', '\x1b'};
  for (int round = 0; round < 3000; ++round) {
    std::size_t size = random() % 300;
    // Mostly text, with rule bytes more or less dense from round to round, or none at all.
    unsigned density = 1 + random() % 8;
    bool clean = random() % 4 == 0;
    std::string input;
    for (std::size_t i = 0; i < size; ++i) {
      std::size_t pick = !clean && random() % (density * 2) < 2 ? 3 + random() % 2 : random() % 3;
      if (random() % 400 == 0) pick = 6;
      if (random() % 50 == 0) pick = random() % 2 == 0 ? 5 : 7 + random() % 2;
      input += alphabet[pick];
    }
    std::size_t cut = size == 0 ? 0 : random() % (size + 1);
    ASSERT_EQ(ApplyInTwoBlocks(input, cut), ModelOfRules(input))
        << "round " << round << ", " << size << " bytes cut at " << cut;
  }
}

TEST_P(TextRules, CtrlZEndsTheTextAndIsReported) {
  for (std::string input :
       {std::string("ab\r\x1a\rcd"), std::string(40, 'x') + "\r\x1a\rcd" + std::string(40, 'y'),
        std::string(31, 'x') + "\x1a" + std::string(40, '\r')}) {
    std::string expected = ModelOfRules(input);
    const std::size_t ctrl_z = input.find('\x1a');
    TextRulesResult result = Apply(input);
    EXPECT_TRUE(result.end_of_text);
    EXPECT_EQ(input.substr(0, result.length), expected);
    EXPECT_EQ(result.read, ctrl_z) << "the bytes taken in before the Ctrl-Z";
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, TextRules, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
