// The terminal's clipboard sequence: base64, its size, and its wrappings for the multiplexers.
#include "clipboard/terminal/osc52_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

struct Base64Case {
  std::string bytes;
  std::string encoded;
};

TEST(Base64Test, EncodesTheStandardVectors) {
  const Base64Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
      {std::string("\0\x01", 2), "AAE="},
  };
  for (const Base64Case& c : cases) EXPECT_EQ(Base64(c.bytes), c.encoded) << c.bytes;
}

TEST(Osc52SequenceTest, SetsTheClipboardSelection) {
  EXPECT_EQ(Osc52Sequence("hi"), "\x1b]52;c;aGk=\a");
  EXPECT_EQ(Osc52Sequence(""), "\x1b]52;c;\a");
}

TEST(Osc52SequenceTest, SizeMatchesTheSequence) {
  for (std::size_t size = 0; size < 12; ++size) {
    EXPECT_EQ(Osc52SequenceSize(size), Osc52Sequence(std::string(size, 'x')).size()) << size;
  }
  // The largest text that fits the common limit.
  EXPECT_EQ(Osc52SequenceSize(74'994), kLargestOsc52Sequence);
  EXPECT_GT(Osc52SequenceSize(74'995), kLargestOsc52Sequence);
}

struct ScreenCase {
  const char* name;
  std::string sequence;
  std::string wrapped;
};

TEST(WrapForScreenTest, CutsIntoChunksScreenKeepsWhole) {
  const std::string full(kScreenChunkContent, 'a');
  const std::string open = "\x1bP", close = "\x1b\\";
  const ScreenCase cases[] = {
      {"nothing", "", ""},
      {"short", "\x1b]52;c;aGk=\a", "\x1bP\x1b]52;c;aGk=\a\x1b\\"},
      {"exactly_one_chunk", full, open + full + close},
      {"one_byte_over", full + "b", open + full + close + "\x1bPb\x1b\\"},
      {"exactly_two_chunks", full + full, open + full + close + open + full + close},
  };
  for (const ScreenCase& c : cases) {
    EXPECT_EQ(std::string_view(WrapForScreen(c.sequence)), c.wrapped) << c.name;
  }
  static_assert(kScreenChunkContent < 768, "screen's string buffer holds 768 bytes");
  static_assert((kScreenChunkContent - std::string_view("\x1b]52;c;").size()) % 4 != 0,
                "a first chunk's base64 is never whole");
}

TEST(WrapForTmuxTest, DoublesEachEscapeInsidePassthrough) {
  EXPECT_EQ(WrapForTmux("\x1b]52;c;aGk=\a"), "\x1bPtmux;\x1b\x1b]52;c;aGk=\a\x1b\\");
  EXPECT_EQ(WrapForTmux("a\x1b\x1b"), "\x1bPtmux;a\x1b\x1b\x1b\x1b\x1b\\");
}

// The far multiplexer gets each form it may pass on; a text too long for screen's string
// buffer gets screen's form alone, which screen never shows.
TEST(ForFarMultiplexerTest, SendsTheFormsEachMultiplexerPassesOn) {
  const DumpExcludedString hi = Osc52Sequence("hi");
  EXPECT_EQ(ForFarMultiplexer(hi, FarMultiplexer::kTmux), WrapForTmux(hi) + hi);
  EXPECT_EQ(ForFarMultiplexer(hi, FarMultiplexer::kScreenOrTmux),
            WrapForScreen(hi) + "\x1b]9999;" + WrapForTmux(hi) + hi);
  const DumpExcludedString longest = Osc52Sequence(std::string(555, 'x'));
  EXPECT_EQ(ForFarMultiplexer(longest, FarMultiplexer::kScreenOrTmux),
            WrapForScreen(longest) + "\x1b]9999;" + WrapForTmux(longest) + longest);
  // The string screen keeps, from after ESC ] to the sequence's BEL, stays within a chunk.
  EXPECT_EQ(std::string("9999;").size() + WrapForTmux(longest).size() - 3, 760u);
  const DumpExcludedString over = Osc52Sequence(std::string(556, 'x'));
  EXPECT_EQ(ForFarMultiplexer(over, FarMultiplexer::kScreenOrTmux), WrapForScreen(over));
  const DumpExcludedString large = Osc52Sequence(std::string(74'994, 'x'));
  EXPECT_EQ(ForFarMultiplexer(large, FarMultiplexer::kTmux), WrapForTmux(large) + large);
}

}  // namespace
