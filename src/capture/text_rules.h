// The text rules applied to every byte of standard input.
#pragma once

#include <cstddef>

struct TextRulesResult {
  std::size_t length;  // bytes kept, at the start of the block
  bool end_of_text;    // a Ctrl-Z (0x1A) was met: nothing after it counts
  std::size_t read;    // bytes of the block taken in: all of them, or those before the Ctrl-Z
};

// Rewrites `data[0, length)` in place: every carriage return (0x0D) and every
// NUL byte is dropped, and the first Ctrl-Z (0x1A) ends the text, itself
// excluded. All other bytes, 0x80 to 0xFF included, stay as they are. The
// rules hold byte by byte, so a block may be split anywhere.
TextRulesResult ApplyTextRules(char* data, std::size_t length);

// The ways the same rules can run, fastest last. ApplyTextRules takes the
// fastest this processor has; the others are there for tests to hold each to
// the same result, on machines that would never take them.
enum class TextRulesPath {
  kBytes,            // one byte at a time
  kWords,            // eight bytes at a time, where there is no vector unit
  kVectors,          // sixteen at a time, with SSE2
  kShuffledVectors,  // sixteen at a time, packed with SSSE3's byte shuffle
};
bool HasTextRulesPath(TextRulesPath path);
TextRulesResult ApplyTextRulesBy(TextRulesPath path, char* data, std::size_t length);
