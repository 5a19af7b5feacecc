// The text rules in one pass that finds carriage returns, NUL bytes and Ctrl-Z together.
#include "capture/text_rules.h"

#include <array>
#include <cstdint>
#include <cstring>

// SSE2 is part of x86-64, and the 32-bit Windows build assumes it (see CMakeLists.txt).
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define CLIPIN_VECTOR_RULES 1
#endif

namespace {

constexpr char kEndOfText = '\x1a';

// The next byte to read and the next to write, which never runs ahead of it:
// the text only shrinks, so a write lands on bytes already read.
struct Cursor {
  const char* in;
  char* out;
};

// One byte at a time, up to `end`; true at a Ctrl-Z, which is left unread.
// Every byte is written and only a kept one advances the output, so that
// nothing branches on what the text holds.
bool ByteRules(Cursor& at, const char* end) {
  // Local copies: a write through a char pointer could alias the cursor itself.
  const char* in = at.in;
  char* out = at.out;
  bool stopped = false;
  for (; in < end; ++in) {
    char byte = *in;
    if (byte == kEndOfText) {
      stopped = true;
      break;
    }
    *out = byte;
    out += byte != '\r' && byte != '\0';
  }
  at = {in, out};
  return stopped;
}

// Eight bytes at a time where there is no vector unit: a word with none of the
// three rule bytes is moved whole, any other goes byte by byte.
constexpr std::uint64_t kOnes = 0x0101010101010101u;

std::uint64_t ZeroBytes(std::uint64_t word) { return (word - kOnes) & ~word & (kOnes << 7); }

bool WordRules(Cursor& at, const char* end) {
  Cursor here = at;
  bool stopped = false;
  while (!stopped && end - here.in >= 8) {
    std::uint64_t word;
    std::memcpy(&word, here.in, sizeof word);
    if ((ZeroBytes(word) | ZeroBytes(word ^ (kOnes * '\r')) |
         ZeroBytes(word ^ (kOnes * kEndOfText))) == 0) {
      std::memcpy(here.out, &word, sizeof word);
      here.in += 8;
      here.out += 8;
    } else {
      stopped = ByteRules(here, here.in + 8);
    }
  }
  at = here;
  return stopped;
}

#if defined(CLIPIN_VECTOR_RULES)
// The bytes of a 16-byte block to drop and the Ctrl-Z in it, one bit a byte.
struct Marks {
  unsigned drop;
  unsigned stop;
};

inline __attribute__((always_inline)) Marks MarksOf(__m128i bytes) {
  __m128i dropped = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                 _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
  unsigned stop =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(kEndOfText))));
  unsigned drop = static_cast<unsigned>(_mm_movemask_epi8(dropped));
  // From a Ctrl-Z on, nothing is kept.
  if (stop != 0) drop |= (0xffffu << __builtin_ctz(stop)) & 0xffffu;
  return {drop, stop};
}

// A block with bytes to drop, packed without a vector shuffle (SSE2 alone).
char* PackBytes(char* out, const char* in, unsigned drop) {
  for (unsigned i = 0; i < 16; ++i) {
    *out = in[i];
    out += ((drop >> i) & 1) ^ 1;
  }
  return out;
}

// With SSSE3, each half of a block is packed by one byte shuffle, from a table
// indexed by its mask of bytes to drop: text with CR-LF line ends has one every
// few dozen bytes, too often for a branch per byte.
struct Shuffles {
  std::array<std::uint64_t, 256> order;  // kept byte positions first
  std::array<std::uint8_t, 256> kept;
};

constexpr Shuffles MakeShuffles() {
  Shuffles table{};
  for (unsigned mask = 0; mask < 256; ++mask) {
    std::uint64_t order = 0;
    unsigned count = 0;
    for (unsigned byte = 0; byte < 8; ++byte) {
      if ((mask & (1u << byte)) == 0) order |= std::uint64_t{byte} << (8 * count++);
    }
    table.order[mask] = order;
    table.kept[mask] = static_cast<std::uint8_t>(count);
  }
  return table;
}

constexpr Shuffles kShuffles = MakeShuffles();

// Both halves' stores fall within the 16 bytes just read.
__attribute__((target("ssse3"))) inline char* PackShuffled(char* out, __m128i bytes,
                                                           unsigned drop) {
  unsigned low = drop & 0xff;
  unsigned high = drop >> 8;
  __m128i low_order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kShuffles.order[low]));
  __m128i high_order = _mm_add_epi8(
      _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kShuffles.order[high])), _mm_set1_epi8(8));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, low_order));
  out += kShuffles.kept[low];
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, high_order));
  return out + kShuffles.kept[high];
}

// Sixteen bytes at a time: a block costs a load, three compares and the
// stores of its kept bytes. True at a Ctrl-Z.
template <bool kShuffle>
inline __attribute__((always_inline)) bool VectorLoop(Cursor& at, const char* end) {
  const char* in = at.in;
  char* out = at.out;
  bool stopped = false;
  for (; end - in >= 16; in += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    Marks marks = MarksOf(bytes);
    // A shuffle costs less than a branch that goes one way or the other every
    // few blocks; packing byte by byte costs more.
    if (!kShuffle && marks.drop == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      out += 16;
      continue;
    }
    if constexpr (kShuffle) {
      out = PackShuffled(out, bytes, marks.drop);
    } else {
      out = PackBytes(out, in, marks.drop);
    }
    if (marks.stop != 0) {
      in += __builtin_ctz(marks.stop);
      stopped = true;
      break;
    }
  }
  at = {in, out};
  return stopped;
}

bool VectorRules(Cursor& at, const char* end) { return VectorLoop<false>(at, end); }

// Whether 16 bytes hold a rule byte, as a mask of lanes.
inline __attribute__((always_inline)) __m128i RuleBytes(const char* at) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                   _mm_cmpeq_epi8(bytes, _mm_setzero_si128())),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kEndOfText)));
}

// Moves past the leading blocks that hold no rule byte, which stay as they
// are: 64 bytes a step, one test for all four blocks.
void SkipUntouched(Cursor& at, const char* end) {
  const char* in = at.in;
  while (end - in >= 64) {
    __m128i any = _mm_or_si128(_mm_or_si128(RuleBytes(in), RuleBytes(in + 16)),
                               _mm_or_si128(RuleBytes(in + 32), RuleBytes(in + 48)));
    if (_mm_movemask_epi8(any) != 0) break;
    in += 64;
  }
  while (end - in >= 16 && _mm_movemask_epi8(RuleBytes(in)) == 0) in += 16;
  at.out += in - at.in;
  at.in = in;
}

__attribute__((target("ssse3"))) bool ShuffledVectorRules(Cursor& at, const char* end) {
  return VectorLoop<true>(at, end);
}

// Asked once, at the first block that has bytes to drop, rather than by a
// constructor at every start: leaf 1 exists on every processor with SSE2.
bool HasSsse3() {
  static const bool has = [] {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    __cpuid(1, eax, ebx, ecx, edx);
    return (ecx & bit_SSSE3) != 0;
  }();
  return has;
}
#endif

bool RulesBy(TextRulesPath path, Cursor& at, const char* end) {
  switch (path) {
#if defined(CLIPIN_VECTOR_RULES)
    case TextRulesPath::kShuffledVectors:
      return ShuffledVectorRules(at, end) || ByteRules(at, end);
    case TextRulesPath::kVectors:
      return VectorRules(at, end) || ByteRules(at, end);
#else
    case TextRulesPath::kShuffledVectors:
    case TextRulesPath::kVectors:
#endif
    case TextRulesPath::kWords:
      return WordRules(at, end) || ByteRules(at, end);
    case TextRulesPath::kBytes:
      break;
  }
  return ByteRules(at, end);
}

}  // namespace

bool HasTextRulesPath(TextRulesPath path) {
#if defined(CLIPIN_VECTOR_RULES)
  if (path == TextRulesPath::kShuffledVectors) return HasSsse3();
  return true;
#else
  return path == TextRulesPath::kWords || path == TextRulesPath::kBytes;
#endif
}

TextRulesResult ApplyTextRulesBy(TextRulesPath path, char* data, std::size_t length) {
  Cursor at{data, data};
  bool end_of_text = RulesBy(path, at, data + length);
  return {static_cast<std::size_t>(at.out - data), end_of_text,
          static_cast<std::size_t>(at.in - data)};
}

TextRulesResult ApplyTextRules(char* data, std::size_t length) {
#if defined(CLIPIN_VECTOR_RULES)
  // Blocks that need no packing are left where they are, without a store,
  // and text that never needs a block packed (short text, most text with LF
  // line ends) never asks how the processor packs.
  Cursor at{data, data};
  const char* end = data + length;
  SkipUntouched(at, end);
  bool end_of_text = false;
  if (end - at.in < 16) {
    end_of_text = ByteRules(at, end);
  } else {
    TextRulesPath path = HasSsse3() ? TextRulesPath::kShuffledVectors : TextRulesPath::kVectors;
    end_of_text = RulesBy(path, at, end);
  }
  return {static_cast<std::size_t>(at.out - data), end_of_text,
          static_cast<std::size_t>(at.in - data)};
#else
  return ApplyTextRulesBy(TextRulesPath::kWords, data, length);
#endif
}
