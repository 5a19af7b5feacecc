// The text rules in one pass that finds carriage returns, NUL bytes and Ctrl-Z together,
// and checks the kept bytes as UTF-8.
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

// The careful UTF-8 check, for the blocks that hold a byte above 0x7F or follow one that left
// a sequence open: a byte's class and the state before it give the state after it. A state
// is stored multiplied by the number of classes, so that a step is one add and one load.
enum Utf8Class : std::uint8_t {
  kAscii,
  kContinuation80,  // 80..8F
  kContinuation90,  // 90..9F
  kContinuationA0,  // A0..BF
  kNeverUsed,       // C0, C1 (overlong 2-byte forms) and F5..FF (above U+10FFFF)
  kLead2,           // C2..DF
  kLeadE0,          // its second byte A0..BF, or the form is overlong
  kLead3,           // E1..EC, EE, EF
  kLeadED,          // its second byte 80..9F, or it encodes a surrogate
  kLeadF0,          // its second byte 90..BF, or the form is overlong
  kLead4,           // F1..F3
  kLeadF4,          // its second byte 80..8F, or the code point is above U+10FFFF
};
constexpr unsigned kClasses = kLeadF4 + 1;

enum Utf8State : std::uint8_t {
  kBetween,  // Utf8Progress relies on this being 0
  kInvalid,  // for good
  kNeed1,
  kNeed2,
  kNeed3,
  kAfterE0,
  kAfterED,
  kAfterF0,
  kAfterF4,
};
constexpr unsigned kStates = kAfterF4 + 1;

constexpr std::uint8_t kUtf8Invalid = kInvalid * kClasses;

constexpr std::array<std::uint8_t, 256> MakeUtf8Classes() {
  std::array<std::uint8_t, 256> classes{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    Utf8Class c = byte < 0x80    ? kAscii
                  : byte < 0x90  ? kContinuation80
                  : byte < 0xA0  ? kContinuation90
                  : byte < 0xC0  ? kContinuationA0
                  : byte < 0xC2  ? kNeverUsed
                  : byte < 0xE0  ? kLead2
                  : byte == 0xE0 ? kLeadE0
                  : byte == 0xED ? kLeadED
                  : byte < 0xF0  ? kLead3
                  : byte == 0xF0 ? kLeadF0
                  : byte < 0xF4  ? kLead4
                  : byte == 0xF4 ? kLeadF4
                                 : kNeverUsed;
    classes[byte] = c;
  }
  return classes;
}

constexpr std::array<std::uint8_t, kStates * kClasses> MakeUtf8Steps() {
  std::array<std::uint8_t, kStates * kClasses> steps{};
  auto go = [&](Utf8State from, Utf8Class by, Utf8State to) {
    steps[from * kClasses + by] = static_cast<std::uint8_t>(to * kClasses);
  };
  for (unsigned from = 0; from < kStates; ++from) {
    for (unsigned by = 0; by < kClasses; ++by) {
      go(Utf8State(from), Utf8Class(by), kInvalid);
    }
  }
  const Utf8State after_lead[] = {kBetween, kInvalid, kInvalid, kInvalid, kInvalid, kNeed1,
                                  kAfterE0, kNeed2,   kAfterED, kAfterF0, kNeed3,   kAfterF4};
  for (unsigned by = 0; by < kClasses; ++by) go(kBetween, Utf8Class(by), after_lead[by]);
  for (Utf8Class c : {kContinuation80, kContinuation90, kContinuationA0}) {
    go(kNeed1, c, kBetween);
    go(kNeed2, c, kNeed1);
    go(kNeed3, c, kNeed2);
  }
  go(kAfterE0, kContinuationA0, kNeed1);
  go(kAfterED, kContinuation80, kNeed1);
  go(kAfterED, kContinuation90, kNeed1);
  go(kAfterF0, kContinuation90, kNeed2);
  go(kAfterF0, kContinuationA0, kNeed2);
  go(kAfterF4, kContinuation80, kNeed2);
  return steps;
}

constexpr std::array<std::uint8_t, 256> kUtf8Classes = MakeUtf8Classes();
constexpr std::array<std::uint8_t, kStates* kClasses> kUtf8Steps = MakeUtf8Steps();

// The state after the kept bytes `[from, to)`.
std::uint8_t CheckUtf8(const char* from, const char* to, std::uint8_t state) {
  for (; from < to; ++from) {
    state = kUtf8Steps[state + kUtf8Classes[static_cast<unsigned char>(*from)]];
  }
  return state;
}

// Whether a block of kept bytes needs the careful check: it has a byte above 0x7F, or a
// sequence is open before it; once the text is invalid, nothing does.
inline bool NeedsUtf8Check(bool high, std::uint8_t state) {
  return high ? state != kUtf8Invalid : state > kUtf8Invalid;
}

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

// The byte rules and the UTF-8 check of what they kept.
bool CheckedByteRules(Cursor& at, const char* end, std::uint8_t& utf8) {
  char* from = at.out;
  bool stopped = ByteRules(at, end);
  utf8 = CheckUtf8(from, at.out, utf8);
  return stopped;
}

// Eight bytes at a time where there is no vector unit: a word with none of the
// three rule bytes is moved whole, any other goes byte by byte.
constexpr std::uint64_t kOnes = 0x0101010101010101u;

std::uint64_t ZeroBytes(std::uint64_t word) { return (word - kOnes) & ~word & (kOnes << 7); }

bool WordRules(Cursor& at, const char* end, std::uint8_t& utf8) {
  Cursor here = at;
  std::uint8_t state = utf8;
  bool stopped = false;
  while (!stopped && end - here.in >= 8) {
    std::uint64_t word;
    std::memcpy(&word, here.in, sizeof word);
    char* from = here.out;
    if ((ZeroBytes(word) | ZeroBytes(word ^ (kOnes * '\r')) |
         ZeroBytes(word ^ (kOnes * kEndOfText))) == 0) {
      std::memcpy(here.out, &word, sizeof word);
      here.in += 8;
      here.out += 8;
    } else {
      stopped = ByteRules(here, here.in + 8);
    }
    if (NeedsUtf8Check((word & (kOnes << 7)) != 0, state)) state = CheckUtf8(from, here.out, state);
  }
  at = here;
  utf8 = state;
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
// An ASCII block costs the UTF-8 check one movemask of its bytes' high bits;
// only the kept bytes of a block with one set go through the careful check.
template <bool kShuffle>
inline __attribute__((always_inline)) bool VectorLoop(Cursor& at, const char* end,
                                                      std::uint8_t& utf8) {
  const char* in = at.in;
  char* out = at.out;
  std::uint8_t state = utf8;
  bool stopped = false;
  for (; end - in >= 16; in += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    Marks marks = MarksOf(bytes);
    bool high = _mm_movemask_epi8(bytes) != 0;
    char* from = out;
    // A shuffle costs less than a branch that goes one way or the other every
    // few blocks; packing byte by byte costs more.
    if (!kShuffle && marks.drop == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
      out += 16;
    } else if constexpr (kShuffle) {
      out = PackShuffled(out, bytes, marks.drop);
    } else {
      out = PackBytes(out, in, marks.drop);
    }
    if (NeedsUtf8Check(high, state)) state = CheckUtf8(from, out, state);
    if (marks.stop != 0) {
      in += __builtin_ctz(marks.stop);
      stopped = true;
      break;
    }
  }
  at = {in, out};
  utf8 = state;
  return stopped;
}

bool VectorRules(Cursor& at, const char* end, std::uint8_t& utf8) {
  return VectorLoop<false>(at, end, utf8);
}

// Whether 16 bytes hold a rule byte, as a mask of lanes.
inline __attribute__((always_inline)) __m128i RuleBytes(__m128i bytes) {
  return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')),
                                   _mm_cmpeq_epi8(bytes, _mm_setzero_si128())),
                      _mm_cmpeq_epi8(bytes, _mm_set1_epi8(kEndOfText)));
}

inline __attribute__((always_inline)) __m128i Load(const char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// Moves past the leading blocks that hold no rule byte, which stay as they
// are: 64 bytes a step, one test for all four blocks, and one more for the
// high bits of their bytes, which the UTF-8 check then reads in place.
void SkipUntouched(Cursor& at, const char* end, std::uint8_t& utf8) {
  const char* in = at.in;
  std::uint8_t state = utf8;
  while (end - in >= 64) {
    __m128i a = Load(in), b = Load(in + 16), c = Load(in + 32), d = Load(in + 48);
    __m128i any = _mm_or_si128(_mm_or_si128(RuleBytes(a), RuleBytes(b)),
                               _mm_or_si128(RuleBytes(c), RuleBytes(d)));
    if (_mm_movemask_epi8(any) != 0) break;
    bool high = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0;
    if (NeedsUtf8Check(high, state)) state = CheckUtf8(in, in + 64, state);
    in += 64;
  }
  while (end - in >= 16) {
    __m128i bytes = Load(in);
    if (_mm_movemask_epi8(RuleBytes(bytes)) != 0) break;
    if (NeedsUtf8Check(_mm_movemask_epi8(bytes) != 0, state)) {
      state = CheckUtf8(in, in + 16, state);
    }
    in += 16;
  }
  at.out += in - at.in;
  at.in = in;
  utf8 = state;
}

__attribute__((target("ssse3"))) bool ShuffledVectorRules(Cursor& at, const char* end,
                                                          std::uint8_t& utf8) {
  return VectorLoop<true>(at, end, utf8);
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

bool RulesBy(TextRulesPath path, Cursor& at, const char* end, std::uint8_t& utf8) {
  switch (path) {
#if defined(CLIPIN_VECTOR_RULES)
    case TextRulesPath::kShuffledVectors:
      return ShuffledVectorRules(at, end, utf8) || CheckedByteRules(at, end, utf8);
    case TextRulesPath::kVectors:
      return VectorRules(at, end, utf8) || CheckedByteRules(at, end, utf8);
#else
    case TextRulesPath::kShuffledVectors:
    case TextRulesPath::kVectors:
#endif
    case TextRulesPath::kWords:
      return WordRules(at, end, utf8) || CheckedByteRules(at, end, utf8);
    case TextRulesPath::kBytes:
      break;
  }
  return CheckedByteRules(at, end, utf8);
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

TextRulesResult ApplyTextRulesBy(TextRulesPath path, char* data, std::size_t length,
                                 Utf8Progress& utf8) {
  Cursor at{data, data};
  bool end_of_text = RulesBy(path, at, data + length, utf8.state);
  return {static_cast<std::size_t>(at.out - data), end_of_text,
          static_cast<std::size_t>(at.in - data)};
}

TextRulesResult ApplyTextRules(char* data, std::size_t length, Utf8Progress& utf8) {
#if defined(CLIPIN_VECTOR_RULES)
  // Blocks that need no packing are left where they are, without a store,
  // and text that never needs a block packed (short text, most text with LF
  // line ends) never asks how the processor packs.
  Cursor at{data, data};
  const char* end = data + length;
  SkipUntouched(at, end, utf8.state);
  bool end_of_text = false;
  if (end - at.in < 16) {
    end_of_text = CheckedByteRules(at, end, utf8.state);
  } else {
    TextRulesPath path = HasSsse3() ? TextRulesPath::kShuffledVectors : TextRulesPath::kVectors;
    end_of_text = RulesBy(path, at, end, utf8.state);
  }
  return {static_cast<std::size_t>(at.out - data), end_of_text,
          static_cast<std::size_t>(at.in - data)};
#else
  return ApplyTextRulesBy(TextRulesPath::kWords, data, length, utf8);
#endif
}
