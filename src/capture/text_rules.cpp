// The text rules in one pass that finds carriage returns, NUL bytes and Ctrl-Z together,
// and checks the kept bytes as UTF-8.
#include "capture/text_rules.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "capture/text_rules_parts.h"
#include "capture/text_rules_wide.h"

// SSE2 is part of x86-64, and the 32-bit Windows build assumes it (see CMakeLists.txt).
#if defined(__GNUC__) && defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define CLIPIN_VECTOR_RULES 1
#endif

namespace {

using namespace text_rules;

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
// With SSSE3, a run of whole blocks (all sixteen bytes kept) is checked as UTF-8 sixteen bytes
// at a time, by the lookups of text_rules_parts.h, without a branch on what the bytes hold.
// A block is compared with the one before it; a run that starts inside a sequence is given a
// stand-in for the block before.
constexpr char Byte(unsigned value) { return static_cast<char>(value); }

struct Utf8Run {
  __m128i before;      // the block before, or the stand-in for it
  __m128i incomplete;  // nonzero where `before` ends inside a sequence
  __m128i errors;      // nonzero once any block had an error
};

__attribute__((target("ssse3"))) inline __m128i HighNibbles(__m128i bytes) {
  return _mm_and_si128(_mm_srli_epi16(bytes, 4), _mm_set1_epi8(0x0F));
}

__attribute__((target("ssse3"))) inline __m128i Incomplete(__m128i bytes) {
  // Above these, the last three bytes start a sequence that goes past them.
  const unsigned char* last = utf8_lookup::kLastThreeMost;
  const __m128i most =
      _mm_setr_epi8(Byte(0xFF), Byte(0xFF), Byte(0xFF), Byte(0xFF), Byte(0xFF), Byte(0xFF),
                    Byte(0xFF), Byte(0xFF), Byte(0xFF), Byte(0xFF), Byte(0xFF), Byte(0xFF),
                    Byte(0xFF), Byte(last[0]), Byte(last[1]), Byte(last[2]));
  return _mm_subs_epu8(bytes, most);
}

__attribute__((target("ssse3"))) inline __m128i Lookup(const utf8_lookup::Table& table,
                                                       __m128i nibbles) {
  return _mm_shuffle_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(table.data())), nibbles);
}

__attribute__((target("ssse3"))) inline __m128i Utf8Errors(__m128i bytes, __m128i before) {
  __m128i previous = _mm_alignr_epi8(bytes, before, 15);
  __m128i pairs = _mm_and_si128(
      _mm_and_si128(Lookup(utf8_lookup::kByFirstHigh, HighNibbles(previous)),
                    Lookup(utf8_lookup::kByFirstLow, _mm_and_si128(previous, _mm_set1_epi8(0x0F)))),
      Lookup(utf8_lookup::kBySecondHigh, HighNibbles(bytes)));
  // Two and three bytes after a lead of three or four bytes: only there may a continuation
  // follow one, where the pairs flagged two in a row.
  __m128i third = _mm_subs_epu8(_mm_alignr_epi8(bytes, before, 14), _mm_set1_epi8(0xE0 - 0x80));
  __m128i fourth = _mm_subs_epu8(_mm_alignr_epi8(bytes, before, 13), _mm_set1_epi8(0xF0 - 0x80));
  __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(Byte(0x80)));
  return _mm_xor_si128(must_continue, pairs);
}

__attribute__((target("ssse3"))) inline Utf8Run StartUtf8Run(std::uint8_t state) {
  __m128i before = _mm_slli_si128(_mm_cvtsi32_si128(StandInLead(state)), 15);
  return {before, Incomplete(before), _mm_setzero_si128()};
}

// A whole block: `high` when it has a byte above 0x7F. An ASCII block is an error only after
// a sequence left open.
__attribute__((target("ssse3"))) inline void CheckUtf8Block(Utf8Run& run, __m128i bytes,
                                                            bool high) {
  if (high) {
    run.errors = _mm_or_si128(run.errors, Utf8Errors(bytes, run.before));
    run.incomplete = Incomplete(bytes);
  } else {
    run.errors = _mm_or_si128(run.errors, run.incomplete);
    run.incomplete = _mm_setzero_si128();
  }
  run.before = bytes;
}

// The careful check's state after the run: the sequence left open is the one its last lead
// byte, among its last three, starts.
__attribute__((target("ssse3"))) inline std::uint8_t EndUtf8Run(const Utf8Run& run) {
  const __m128i zero = _mm_setzero_si128();
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(run.errors, zero)) != 0xFFFF) return kUtf8Invalid;
  if (_mm_movemask_epi8(_mm_cmpeq_epi8(run.incomplete, zero)) == 0xFFFF) return 0;
  alignas(16) unsigned char last[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(last), run.before);
  return StateAfterLastBytes(last + 16);
}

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
  std::uint8_t state = utf8;  // stale while a run is under way
  bool in_run = false;
  Utf8Run run;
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
    if (in_run || NeedsUtf8Check(high, state)) {
      // A block that lost bytes to the rules is checked as it was kept, byte by byte.
      if constexpr (kShuffle) {
        if (marks.drop == 0) {
          if (!in_run) run = StartUtf8Run(state);
          in_run = true;
          CheckUtf8Block(run, bytes, high);
          continue;
        }
        if (in_run) state = EndUtf8Run(run);
        in_run = false;
      }
      if (NeedsUtf8Check(high, state)) state = CheckUtf8(from, out, state);
    }
    if (marks.stop != 0) {
      in += __builtin_ctz(marks.stop);
      stopped = true;
      break;
    }
  }
  if constexpr (kShuffle) {
    if (in_run) state = EndUtf8Run(run);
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

// Whole blocks, kept as they are, through the UTF-8 check: `high` when one has a byte above
// 0x7F. `state` is stale while a run is under way.
template <bool kSsse3>
inline __attribute__((always_inline)) void CheckWholeBlocks(const char* block, std::size_t blocks,
                                                            bool high, bool& in_run, Utf8Run& run,
                                                            std::uint8_t& state) {
  if (!in_run && !NeedsUtf8Check(high, state)) return;
  if constexpr (kSsse3) {
    if (!in_run) run = StartUtf8Run(state);
    in_run = true;
    for (std::size_t i = 0; i < blocks; ++i) {
      __m128i bytes = Load(block + 16 * i);
      CheckUtf8Block(run, bytes, _mm_movemask_epi8(bytes) != 0);
    }
  } else {
    state = CheckUtf8(block, block + 16 * blocks, state);
  }
}

// Moves past the leading blocks that hold no rule byte, which stay as they
// are: 64 bytes a step, one test for all four blocks, and one more for the
// high bits of their bytes, which the UTF-8 check then reads in place.
template <bool kSsse3>
inline __attribute__((always_inline)) void SkipUntouched(Cursor& at, const char* end,
                                                         std::uint8_t& utf8) {
  const char* in = at.in;
  std::uint8_t state = utf8;
  bool in_run = false;
  Utf8Run run;
  while (end - in >= 64) {
    __m128i a = Load(in), b = Load(in + 16), c = Load(in + 32), d = Load(in + 48);
    __m128i any = _mm_or_si128(_mm_or_si128(RuleBytes(a), RuleBytes(b)),
                               _mm_or_si128(RuleBytes(c), RuleBytes(d)));
    if (_mm_movemask_epi8(any) != 0) break;
    bool high = _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0;
    CheckWholeBlocks<kSsse3>(in, 4, high, in_run, run, state);
    in += 64;
  }
  while (end - in >= 16) {
    __m128i bytes = Load(in);
    if (_mm_movemask_epi8(RuleBytes(bytes)) != 0) break;
    CheckWholeBlocks<kSsse3>(in, 1, _mm_movemask_epi8(bytes) != 0, in_run, run, state);
    in += 16;
  }
  if constexpr (kSsse3) {
    if (in_run) state = EndUtf8Run(run);
  }
  at.out += in - at.in;
  at.in = in;
  utf8 = state;
}

void PlainSkipUntouched(Cursor& at, const char* end, std::uint8_t& utf8) {
  SkipUntouched<false>(at, end, utf8);
}

__attribute__((target("ssse3"))) void ShuffledSkipUntouched(Cursor& at, const char* end,
                                                            std::uint8_t& utf8) {
  SkipUntouched<true>(at, end, utf8);
}

__attribute__((target("ssse3"))) bool ShuffledVectorRules(Cursor& at, const char* end,
                                                          std::uint8_t& utf8) {
  return VectorLoop<true>(at, end, utf8);
}

// Asked once, at the first block, rather than by a constructor at every
// start: leaf 1 exists on every processor with SSE2.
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
#if defined(CLIPIN_WIDE_RULES)
    case TextRulesPath::kCompressedVectors:
      return CompressedVectorRules(at, end, utf8) || ShuffledVectorRules(at, end, utf8) ||
             CheckedByteRules(at, end, utf8);
    case TextRulesPath::kAvx512Vectors:
      Avx512SkipUntouched(at, end, utf8);
      return ShuffledVectorRules(at, end, utf8) || CheckedByteRules(at, end, utf8);
    case TextRulesPath::kAvx2Vectors:
      Avx2SkipUntouched(at, end, utf8);
      return ShuffledVectorRules(at, end, utf8) || CheckedByteRules(at, end, utf8);
#else
    case TextRulesPath::kCompressedVectors:
    case TextRulesPath::kAvx512Vectors:
    case TextRulesPath::kAvx2Vectors:
#endif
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
#if defined(CLIPIN_WIDE_RULES)
  if (path == TextRulesPath::kCompressedVectors) return HasAvx512Vbmi2();
  if (path == TextRulesPath::kAvx512Vectors) return HasAvx512Bw();
  if (path == TextRulesPath::kAvx2Vectors) return HasAvx2();
#else
  if (path == TextRulesPath::kCompressedVectors || path == TextRulesPath::kAvx512Vectors ||
      path == TextRulesPath::kAvx2Vectors) {
    return false;
  }
#endif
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

namespace {

TextRulesResult ApplyFastestRules(char* data, std::size_t length, Utf8Progress& utf8) {
#if defined(CLIPIN_WIDE_RULES)
  // The processor is asked about the wide paths only for a block long enough for them: a few
  // words of input cost no question beyond SSSE3's.
  if (length >= 64 && HasAvx512Bw()) {
    Cursor at{data, data};
    const char* end = data + length;
    Avx512SkipUntouched(at, end, utf8.state);
    // The compress only once a block has bytes to drop, and one whole block at least is left.
    bool end_of_text = end - at.in >= 64 && HasAvx512Vbmi2()
                           ? RulesBy(TextRulesPath::kCompressedVectors, at, end, utf8.state)
                           : RulesBy(TextRulesPath::kShuffledVectors, at, end, utf8.state);
    return {static_cast<std::size_t>(at.out - data), end_of_text,
            static_cast<std::size_t>(at.in - data)};
  }
  if (length >= 64 && HasAvx2()) {
    return ApplyTextRulesBy(TextRulesPath::kAvx2Vectors, data, length, utf8);
  }
#endif
#if defined(CLIPIN_VECTOR_RULES)
  // Blocks that need no packing are left where they are, without a store.
  Cursor at{data, data};
  const char* end = data + length;
  bool ssse3 = HasSsse3();
  if (ssse3) {
    ShuffledSkipUntouched(at, end, utf8.state);
  } else {
    PlainSkipUntouched(at, end, utf8.state);
  }
  bool end_of_text = false;
  if (end - at.in < 16) {
    end_of_text = CheckedByteRules(at, end, utf8.state);
  } else {
    TextRulesPath path = ssse3 ? TextRulesPath::kShuffledVectors : TextRulesPath::kVectors;
    end_of_text = RulesBy(path, at, end, utf8.state);
  }
  return {static_cast<std::size_t>(at.out - data), end_of_text,
          static_cast<std::size_t>(at.in - data)};
#else
  return ApplyTextRulesBy(TextRulesPath::kWords, data, length, utf8);
#endif
}

// More than the rules' deepest frames take, in any build.
constexpr std::size_t kRulesStack = 16 * 1024;

// The stack below the caller, which the rules' frames have just left, cleared.
[[gnu::noinline]] void ClearDeadStack() {
  unsigned char area[kRulesStack];
  std::memset(area, 0, sizeof area);
  // The stores are to memory about to die: this keeps the compiler from leaving them out.
  asm volatile("" : : "r"(area) : "memory");
}

// What the vectors held: the text's bytes. Any later save of the registers (the dynamic
// linker's, as it binds a function at its first call, saves them all) would put them on the
// stack. `wide` when the processor was asked about the wide paths.
void ClearVectorRegisters([[maybe_unused]] bool wide) {
#if defined(CLIPIN_WIDE_RULES)
  if (wide && HasAvx512Bw()) return ClearAvx512Registers();
  if (wide && HasAvx2()) return ClearAvx2Registers();
#endif
#if defined(CLIPIN_VECTOR_RULES) && defined(__x86_64__)
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7\n\tpxor %%xmm8, %%xmm8\n\t"
      "pxor %%xmm9, %%xmm9\n\tpxor %%xmm10, %%xmm10\n\tpxor %%xmm11, %%xmm11\n\t"
      "pxor %%xmm12, %%xmm12\n\tpxor %%xmm13, %%xmm13\n\tpxor %%xmm14, %%xmm14\n\t"
      "pxor %%xmm15, %%xmm15"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
#elif defined(CLIPIN_VECTOR_RULES)
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\tpxor %%xmm1, %%xmm1\n\tpxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\tpxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\tpxor %%xmm7, %%xmm7"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7");
#endif
}

}  // namespace

// Nothing of the text may stay behind in the processor's registers or on the stack once the
// pass is done: it would be there for the rest of the run. The vectors spill what they hold
// to the stack in a build without optimisation, and wherever the compiler runs short of
// registers.
TextRulesResult ApplyTextRules(char* data, std::size_t length, Utf8Progress& utf8) {
  TextRulesResult result = ApplyFastestRules(data, length, utf8);
  ClearVectorRegisters(length >= 64);
  ClearDeadStack();
  return result;
}
