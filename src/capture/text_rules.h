// The text rules applied to every byte of standard input.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextRulesResult {
  std::size_t length;  // bytes kept, at the start of the block
  bool end_of_text;    // a Ctrl-Z (0x1A) was met: nothing after it counts
  std::size_t read;    // bytes of the block taken in: all of them, or those before the Ctrl-Z
};

// How the kept bytes so far stand as UTF-8 (RFC 3629), carried from one block
// to the next: a sequence may be split between two reads, or joined across a
// dropped NUL. Overlong forms, surrogates, code points above U+10FFFF and
// stray continuation bytes make the text invalid for good.
struct Utf8Progress {
  std::uint8_t state = 0;  // the checker's own: 0 between two characters
  // Whether the text, were it to end here, is valid UTF-8: no sequence is left open.
  bool Valid() const { return state == 0; }
};

// Rewrites `data[0, length)` in place: every carriage return (0x0D) and every
// NUL byte is dropped, and the first Ctrl-Z (0x1A) ends the text, itself
// excluded. All other bytes, 0x80 to 0xFF included, stay as they are. The
// rules hold byte by byte, so a block may be split anywhere. The kept bytes
// are checked as UTF-8 in the same pass, `utf8` carrying on from the block before.
TextRulesResult ApplyTextRules(char* data, std::size_t length, Utf8Progress& utf8);

// The ways the same rules can run, fastest last. ApplyTextRules takes the
// fastest this processor has; the others are there for tests to hold each to
// the same result, on machines that would never take them.
enum class TextRulesPath {
  kBytes,            // one byte at a time
  kWords,            // eight bytes at a time, where there is no vector unit
  kVectors,          // sixteen at a time, with SSE2
  kShuffledVectors,  // sixteen at a time, packed with SSSE3's byte shuffle
  // The untouched text before the first rule byte checked as UTF-8 32 bytes at a time with
  // AVX2, or 64 with AVX-512BW, in place of sixteen; the rest as kShuffledVectors does.
  kAvx2Vectors,
  kAvx512Vectors,
  // 64 at a time, packed with AVX-512 VBMI2's compress, the kept bytes checked as UTF-8 as
  // they are packed.
  kCompressedVectors,
};
bool HasTextRulesPath(TextRulesPath path);
TextRulesResult ApplyTextRulesBy(TextRulesPath path, char* data, std::size_t length,
                                 Utf8Progress& utf8);
