// The text rules and the UTF-8 check on blocks, split at every point, against a byte-by-byte
// model, by every path.
#include "capture/text_rules.h"

#include <gtest/gtest.h>

#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <utility>

#include "support/capture_cases.h"
#include "support/text_rules_model.h"

namespace {

using clipin_test::ModelIsUtf8;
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
                       {"shuffled_vectors", false, TextRulesPath::kShuffledVectors},
                       {"avx2_vectors", false, TextRulesPath::kAvx2Vectors},
                       {"avx512_vectors", false, TextRulesPath::kAvx512Vectors},
                       {"compressed_vectors", false, TextRulesPath::kCompressedVectors}};

class TextRules : public ::testing::TestWithParam<Path> {
 protected:
  void SetUp() override {
    if (!GetParam().chosen && !HasTextRulesPath(GetParam().path)) {
      GTEST_SKIP() << "this processor or build has no such path";
    }
  }

  static TextRulesResult Apply(std::string& block, Utf8Progress& utf8) {
    const Path& path = GetParam();
    return path.chosen ? ApplyTextRules(block.data(), block.size(), utf8)
                       : ApplyTextRulesBy(path.path, block.data(), block.size(), utf8);
  }
  static TextRulesResult Apply(std::string& block) {
    Utf8Progress utf8;
    return Apply(block, utf8);
  }

  struct Kept {
    std::string text;
    bool utf8;
  };

  // Applies the rules to `input` cut into two blocks at `cut`, as two reads would.
  static Kept KeptOfTwoBlocks(std::string input, std::size_t cut) {
    std::string first = input.substr(0, cut), second = input.substr(cut);
    Utf8Progress utf8;
    TextRulesResult a = Apply(first, utf8);
    std::string kept = first.substr(0, a.length);
    if (a.end_of_text) return {kept, utf8.Valid()};
    TextRulesResult b = Apply(second, utf8);
    return {kept + second.substr(0, b.length), utf8.Valid()};
  }
  static std::string ApplyInTwoBlocks(std::string input, std::size_t cut) {
    return KeptOfTwoBlocks(std::move(input), cut).text;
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
    Kept kept = KeptOfTwoBlocks(input, cut);
    ASSERT_EQ(kept.text, ModelOfRules(input))
        << "round " << round << ", " << size << " bytes cut at " << cut;
    ASSERT_EQ(kept.utf8, ModelIsUtf8(kept.text)) << "round " << round;
  }
}

struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;  // the kept text is UTF-8
};

const Utf8Case kUtf8Cases[] = {
    {"ascii", "plain", true},
    {"two_bytes_lowest", "\xc2\x80", true},
    {"two_bytes_highest", "\xdf\xbf", true},
    {"three_bytes_lowest", "\xe0\xa0\x80", true},
    {"below_the_surrogates", "\xed\x9f\xbf", true},
    {"above_the_surrogates", "\xee\x80\x80", true},
    {"three_bytes_highest", "\xef\xbf\xbf", true},
    {"four_bytes_lowest", "\xf0\x90\x80\x80", true},
    {"four_bytes_highest", "\xf4\x8f\xbf\xbf", true},
    {"mixed_text", "\xc5\x81 \xc5\xba \xce\xa9 \xe6\x97\xa5 \xf0\x9f\x98\x80", true},
    {"latin1", "caf\xe9 na\xefve \xbd", false},
    {"overlong_two_bytes", "\xc0\xaf", false},
    {"overlong_two_bytes_c1", "\xc1\xbf", false},
    {"overlong_three_bytes", "\xe0\x9f\xbf", false},
    {"overlong_four_bytes", "\xf0\x8f\xbf\xbf", false},
    {"lowest_surrogate", "\xed\xa0\x80", false},
    {"highest_surrogate", "\xed\xbf\xbf", false},
    {"above_unicode", "\xf4\x90\x80\x80", false},
    {"lead_above_unicode", "\xf5\x80\x80\x80", false},
    {"byte_ff", "\xff", false},
    {"stray_continuation",
     "a\x80"
     "b",
     false},
    {"continuation_after_a_character", "\xe6\x97\xa5\xbf", false},
    {"lead_then_ascii",
     "\xc3"
     "a",
     false},
    {"lead_then_ascii_blocks_then_continuation", "\xc3" + std::string(80, 'a') + "\xa9", false},
    {"lead_then_dropped_blocks_then_continuation", "\xc3" + std::string(140, '\r') + "\xa9", true},
    {"two_leads", "\xe6\xe6\x97\xa5", false},
    {"cut_two_bytes", "\xc3", false},
    {"cut_three_bytes", "\xe6\x97", false},
    {"cut_four_bytes", "\xf0\x9f\x98", false},
    {"cut_by_ctrl_z", "\xc3\x1a\xa9", false},
    {"invalid_after_ctrl_z", "\xc3\xa9\x1a\xff", true},
};

// `bytes` with a CR or a NUL after each byte but the last: the rules drop them, and the
// bytes around each join into the sequence they make.
std::string WithDroppedBytes(const std::string& bytes) {
  std::string spread;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    spread += bytes[i];
    if (i + 1 < bytes.size()) spread += i % 2 == 0 ? '\0' : '\r';
  }
  return spread;
}

// Each case at offsets that put it across 8-, 16-, 32- and 64-byte blocks, in the first block
// or one after it, with ASCII after it or
// at the text's end, as it comes and with CR and NUL between its bytes, split between two reads
// at every point.
TEST_P(TextRules, FindsWhetherTheKeptTextIsUtf8WhereverTheInputIsSplit) {
  for (const Utf8Case& c : kUtf8Cases) {
    ASSERT_EQ(ModelIsUtf8(ModelOfRules(c.bytes)), c.valid) << c.name << ": the model disagrees";
    for (const std::string& bytes : {c.bytes, WithDroppedBytes(c.bytes)}) {
      for (std::size_t before : {0, 1, 6, 13, 15, 31, 62, 63, 127}) {
        for (std::size_t after : {0, 17}) {
          std::string input = std::string(before, 'x') + bytes + std::string(after, 'y');
          for (std::size_t cut = 0; cut <= input.size(); ++cut) {
            EXPECT_EQ(KeptOfTwoBlocks(input, cut).utf8, c.valid)
                << c.name << " after " << before << " bytes, " << after << " after it, "
                << (bytes == c.bytes ? "" : "with CR and NUL inside, ") << "cut at " << cut;
          }
        }
      }
    }
  }
}

// Text made of characters of every length, with a corrupted byte now and then: invalid texts
// that differ from a valid one by one byte, at every distance from a block's edge. Some texts
// have no byte for the rules to drop, so that long runs of them are checked whole.
TEST_P(TextRules, FindsUtf8AsTheModelDoesOnLongRandomText) {
  std::mt19937 random(20270103);
  const std::string pieces[] = {"a",
                                "\n",
                                "\r\n",
                                "\xc3\xa9",
                                "\xe6\x97\xa5",
                                "\xf0\x9f\x98\x80",
                                "\xed\x9f\xbf",
                                "\xf4\x8f\xbf\xbf",
                                std::string(1, '\0')};
  for (int round = 0; round < 3000; ++round) {
    std::string input;
    std::size_t count = random() % 120;
    for (std::size_t i = 0; i < count; ++i) input += pieces[random() % std::size(pieces)];
    if (random() % 3 == 0) {
      std::erase(input, '\r');
      std::erase(input, '\0');
    }
    if (!input.empty() && random() % 2 == 0) {
      input[random() % input.size()] = static_cast<char>(0x80 + random() % 0x80);
    }
    std::size_t cut = random() % (input.size() + 1);
    Kept kept = KeptOfTwoBlocks(input, cut);
    ASSERT_EQ(kept.text, ModelOfRules(input)) << "round " << round;
    ASSERT_EQ(kept.utf8, ModelIsUtf8(kept.text)) << "round " << round << " cut at " << cut;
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
