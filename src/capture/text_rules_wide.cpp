// The text rules 32 and 64 bytes at a time: the UTF-8 lookups of text_rules_parts.h on AVX2's
// and AVX-512's vectors, each function built for its own instructions, so that the program
// still runs on any x86-64 processor and takes these only where they are.
#include "capture/text_rules_wide.h"

#if defined(CLIPIN_WIDE_RULES)
#include <cpuid.h>
#include <immintrin.h>

#include <array>
#include <cstddef>

#define CLIPIN_AVX2 __attribute__((target("avx2")))
#define CLIPIN_AVX512 __attribute__((target("avx2,avx512f,avx512bw")))
#define CLIPIN_VBMI2 \
  __attribute__((target("avx2,avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

namespace text_rules {
namespace {

struct Features {
  bool avx2 = false;
  bool avx512bw = false;
  bool avx512vbmi2 = false;  // with VBMI's byte permutes and BMI2 (every such processor has them)
};

// The register state the system saves on a switch (XCR0): a processor may have the
// instructions under a system that leaves their registers out.
std::uint64_t SavedState() {
  unsigned low = 0, high = 0;
  __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
  return (std::uint64_t{high} << 32) | low;
}

Features AskProcessor() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  Features features;
  if (__get_cpuid_max(0, nullptr) < 7) return features;
  __cpuid(1, eax, ebx, ecx, edx);
  if ((ecx & bit_OSXSAVE) == 0 || (ecx & bit_AVX) == 0) return features;
  std::uint64_t saved = SavedState();
  const std::uint64_t kVectorState = 0x6;  // the SSE and AVX halves of each register
  const std::uint64_t kMaskState = 0xE0;   // opmasks, and all 512 bits of the 32 registers
  __cpuid_count(7, 0, eax, ebx, ecx, edx);
  bool ymm = (saved & kVectorState) == kVectorState;
  features.avx2 = ymm && (ebx & bit_AVX2) != 0;
  features.avx512bw = features.avx2 && (saved & kMaskState) == kMaskState &&
                      (ebx & bit_AVX512F) != 0 && (ebx & bit_AVX512BW) != 0;
  features.avx512vbmi2 = features.avx512bw && (ecx & bit_AVX512VBMI) != 0 &&
                         (ecx & bit_AVX512VBMI2) != 0 && (ebx & bit_BMI2) != 0;
  return features;
}

const Features& Known() {
  static const Features features = AskProcessor();
  return features;
}

// The maxima against which a vector's last three bytes show a sequence left open.
template <std::size_t kSize>
constexpr std::array<std::uint8_t, kSize> MakeMost() {
  std::array<std::uint8_t, kSize> most{};
  for (std::size_t i = 0; i < kSize; ++i) most[i] = 0xFF;
  for (std::size_t i = 0; i < 3; ++i) most[kSize - 3 + i] = utf8_lookup::kLastThreeMost[i];
  return most;
}
alignas(64) constexpr std::array<std::uint8_t, 32> kMost32 = MakeMost<32>();
alignas(64) constexpr std::array<std::uint8_t, 64> kMost64 = MakeMost<64>();

constexpr char Byte(unsigned value) { return static_cast<char>(value); }

// --- AVX2 ------------------------------------------------------------------------------

struct Tables256 {
  __m256i first_high, first_low, second_high, most, rule_bytes;
};

CLIPIN_AVX2 inline __m256i Broadcast(const utf8_lookup::Table& table) {
  return _mm256_broadcastsi128_si256(
      _mm_load_si128(reinterpret_cast<const __m128i*>(table.data())));
}

CLIPIN_AVX2 inline Tables256 MakeTables256() {
  return {Broadcast(utf8_lookup::kByFirstHigh), Broadcast(utf8_lookup::kByFirstLow),
          Broadcast(utf8_lookup::kBySecondHigh),
          _mm256_load_si256(reinterpret_cast<const __m256i*>(kMost32.data())),
          Broadcast(utf8_lookup::kRuleBytes)};
}

// The kept bytes `kBack` places earlier, `before` being the vector before `bytes`.
template <int kBack>
CLIPIN_AVX2 inline __m256i Back(__m256i bytes, __m256i before) {
  return _mm256_alignr_epi8(bytes, _mm256_permute2x128_si256(before, bytes, 0x21), 16 - kBack);
}

CLIPIN_AVX2 inline __m256i HighNibbles(__m256i bytes) {
  return _mm256_and_si256(_mm256_srli_epi16(bytes, 4), _mm256_set1_epi8(0x0F));
}

CLIPIN_AVX2 inline __m256i Utf8Errors(const Tables256& t, __m256i bytes, __m256i before) {
  __m256i previous = Back<1>(bytes, before);
  __m256i pairs = _mm256_and_si256(
      _mm256_and_si256(
          _mm256_shuffle_epi8(t.first_high, HighNibbles(previous)),
          _mm256_shuffle_epi8(t.first_low, _mm256_and_si256(previous, _mm256_set1_epi8(0x0F)))),
      _mm256_shuffle_epi8(t.second_high, HighNibbles(bytes)));
  __m256i third = _mm256_subs_epu8(Back<2>(bytes, before), _mm256_set1_epi8(0xE0 - 0x80));
  __m256i fourth = _mm256_subs_epu8(Back<3>(bytes, before), _mm256_set1_epi8(0xF0 - 0x80));
  __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(Byte(0x80)));
  return _mm256_xor_si256(must_continue, pairs);
}

struct Run256 {
  __m256i before;      // the vector before, or a stand-in for it
  __m256i incomplete;  // nonzero where `before` ends inside a sequence
  __m256i errors;      // nonzero once any vector had an error
};

CLIPIN_AVX2 inline Run256 StartRun(const Tables256& t, std::uint8_t state) {
  __m256i before = _mm256_insert_epi8(_mm256_setzero_si256(), Byte(StandInLead(state)), 31);
  return {before, _mm256_subs_epu8(before, t.most), _mm256_setzero_si256()};
}

// An ASCII vector is an error only after a sequence left open.
CLIPIN_AVX2 inline void CheckVector(const Tables256& t, Run256& run, __m256i bytes) {
  if (_mm256_movemask_epi8(bytes) != 0) {
    run.errors = _mm256_or_si256(run.errors, Utf8Errors(t, bytes, run.before));
    run.incomplete = _mm256_subs_epu8(bytes, t.most);
  } else {
    run.errors = _mm256_or_si256(run.errors, run.incomplete);
    run.incomplete = _mm256_setzero_si256();
  }
  run.before = bytes;
}

CLIPIN_AVX2 inline std::uint8_t EndRun(const Run256& run) {
  if (!_mm256_testz_si256(run.errors, run.errors)) return kUtf8Invalid;
  if (_mm256_testz_si256(run.incomplete, run.incomplete)) return 0;
  alignas(32) unsigned char last[32];
  _mm256_store_si256(reinterpret_cast<__m256i*>(last), run.before);
  return StateAfterLastBytes(last + 32);
}

// A mask of lanes: which bytes are NUL, CR or Ctrl-Z.
CLIPIN_AVX2 inline __m256i RuleBytes(const Tables256& t, __m256i bytes) {
  return _mm256_cmpeq_epi8(_mm256_shuffle_epi8(t.rule_bytes, bytes), bytes);
}

CLIPIN_AVX2 inline __m256i Load(const char* at) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// --- AVX-512 ---------------------------------------------------------------------------

struct Tables512 {
  __m512i first_high, first_low, second_high, most, rule_bytes;
};

CLIPIN_AVX512 inline __m512i Broadcast512(const utf8_lookup::Table& table) {
  // The zero-masked forms: GCC 12's plain ones warn of an undefined operand.
  return _mm512_maskz_broadcast_i32x4(
      0xFFFF, _mm_load_si128(reinterpret_cast<const __m128i*>(table.data())));
}

CLIPIN_AVX512 inline Tables512 MakeTables512() {
  return {Broadcast512(utf8_lookup::kByFirstHigh), Broadcast512(utf8_lookup::kByFirstLow),
          Broadcast512(utf8_lookup::kBySecondHigh), _mm512_load_si512(kMost64.data()),
          Broadcast512(utf8_lookup::kRuleBytes)};
}

// The 16-byte lanes shifted by one, the last of `before` first, then shifted by bytes within.
template <int kBack>
CLIPIN_AVX512 inline __m512i Back(__m512i bytes, __m512i before) {
  return _mm512_alignr_epi8(bytes, _mm512_maskz_alignr_epi64(0xFF, bytes, before, 6), 16 - kBack);
}

CLIPIN_AVX512 inline __m512i HighNibbles(__m512i bytes) {
  return _mm512_and_si512(_mm512_srli_epi16(bytes, 4), _mm512_set1_epi8(0x0F));
}

// `previous`, `second` and `third`: the kept bytes one, two and three places earlier.
CLIPIN_AVX512 inline __m512i Utf8Errors(const Tables512& t, __m512i bytes, __m512i previous,
                                        __m512i second, __m512i third_back) {
  __m512i pairs = _mm512_and_si512(
      _mm512_and_si512(
          _mm512_shuffle_epi8(t.first_high, HighNibbles(previous)),
          _mm512_shuffle_epi8(t.first_low, _mm512_and_si512(previous, _mm512_set1_epi8(0x0F)))),
      _mm512_shuffle_epi8(t.second_high, HighNibbles(bytes)));
  __m512i third = _mm512_subs_epu8(second, _mm512_set1_epi8(0xE0 - 0x80));
  __m512i fourth = _mm512_subs_epu8(third_back, _mm512_set1_epi8(0xF0 - 0x80));
  __m512i must_continue =
      _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(Byte(0x80)));
  return _mm512_xor_si512(must_continue, pairs);
}

CLIPIN_AVX512 inline __m512i Utf8Errors(const Tables512& t, __m512i bytes, __m512i before) {
  return Utf8Errors(t, bytes, Back<1>(bytes, before), Back<2>(bytes, before),
                    Back<3>(bytes, before));
}

struct Run512 {
  __m512i before;
  __m512i incomplete;
  __m512i errors;
};

CLIPIN_AVX512 inline Run512 StartRun(const Tables512& t, std::uint8_t state) {
  __m512i before = _mm512_maskz_set1_epi8(__mmask64{1} << 63, Byte(StandInLead(state)));
  return {before, _mm512_subs_epu8(before, t.most), _mm512_setzero_si512()};
}

CLIPIN_AVX512 inline void CheckVector(const Tables512& t, Run512& run, __m512i bytes) {
  if (_mm512_movepi8_mask(bytes) != 0) {
    run.errors = _mm512_or_si512(run.errors, Utf8Errors(t, bytes, run.before));
    run.incomplete = _mm512_subs_epu8(bytes, t.most);
  } else {
    run.errors = _mm512_or_si512(run.errors, run.incomplete);
    run.incomplete = _mm512_setzero_si512();
  }
  run.before = bytes;
}

CLIPIN_AVX512 inline std::uint8_t EndRun(const Run512& run) {
  if (_mm512_test_epi8_mask(run.errors, run.errors) != 0) return kUtf8Invalid;
  if (_mm512_test_epi8_mask(run.incomplete, run.incomplete) == 0) return 0;
  alignas(64) unsigned char last[64];
  _mm512_store_si512(last, run.before);
  return StateAfterLastBytes(last + 64);
}

CLIPIN_AVX512 inline __mmask64 RuleBytes(const Tables512& t, __m512i bytes) {
  return _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(t.rule_bytes, bytes), bytes);
}

// --- AVX-512 VBMI2 ---------------------------------------------------------------------

// With the compress, a block's kept bytes are a vector of their own, at its start, and they are
// checked there, as the next part of the text: the bytes before them are the last of
// `run.before`, which afterwards ends with them. Byte permutes across both vectors make the
// vectors of the bytes one, two and three places earlier, and the new `before`.
struct Steps {
  __m512i back[3];  // lane i takes lane 64 - n + i of the two vectors, for n of 1 to 3
  __m512i lanes;    // 0 to 63
};

alignas(64) constexpr std::array<std::uint8_t, 64> kLanes = [] {
  std::array<std::uint8_t, 64> lanes{};
  for (std::size_t i = 0; i < 64; ++i) lanes[i] = static_cast<std::uint8_t>(i);
  return lanes;
}();

CLIPIN_VBMI2 inline Steps MakeSteps() {
  __m512i lanes = _mm512_load_si512(kLanes.data());
  return {
      {_mm512_add_epi8(lanes, _mm512_set1_epi8(63)), _mm512_add_epi8(lanes, _mm512_set1_epi8(62)),
       _mm512_add_epi8(lanes, _mm512_set1_epi8(61))},
      lanes};
}

// Kept bytes that are all ASCII: a sequence left open before them is an error, and after them
// the text is checked on as from its start.
CLIPIN_VBMI2 inline void KeptAscii(Run512& run) {
  run.errors = _mm512_or_si512(run.errors, run.incomplete);
  run.incomplete = _mm512_setzero_si512();
  run.before = _mm512_setzero_si512();
}

// The `count` kept bytes of a block at the start of `kept`, the others zero; `high`, which of
// them are above 0x7F.
CLIPIN_VBMI2 inline void CheckKept(const Tables512& t, const Steps& steps, Run512& run,
                                   __m512i kept, __mmask64 high, unsigned count) {
  if (high == 0) {
    if (count != 0) KeptAscii(run);
    return;
  }
  __m512i errors = Utf8Errors(t, kept, _mm512_permutex2var_epi8(run.before, steps.back[0], kept),
                              _mm512_permutex2var_epi8(run.before, steps.back[1], kept),
                              _mm512_permutex2var_epi8(run.before, steps.back[2], kept));
  // The zeros after the kept bytes are not text.
  run.errors = _mm512_or_si512(run.errors, _mm512_maskz_mov_epi8(_bzhi_u64(~0ull, count), errors));
  __m512i next = _mm512_add_epi8(steps.lanes, _mm512_set1_epi8(static_cast<char>(count)));
  run.before = _mm512_permutex2var_epi8(run.before, next, kept);
  run.incomplete = _mm512_subs_epu8(run.before, t.most);
}

}  // namespace

bool HasAvx2() { return Known().avx2; }
bool HasAvx512Bw() { return Known().avx512bw; }
bool HasAvx512Vbmi2() { return Known().avx512vbmi2; }

// Every block is packed the same way, whether it has bytes to drop or not: in text with CR LF
// line ends, about every other one has, too often for a branch to foresee which. The whole
// vector is stored, its tail over bytes of the block already read.
template <bool kChecking>
CLIPIN_VBMI2 inline bool CompressLoop(Cursor& at, const char* end, std::uint8_t& utf8) {
  const Tables512 t = MakeTables512();
  const Steps steps = MakeSteps();
  const __m512i end_of_text = _mm512_set1_epi8(kEndOfText);
  const char* in = at.in;
  char* out = at.out;
  std::uint8_t state = utf8;
  Run512 run = StartRun(t, state);
  bool stopped = false;
  // Two blocks a step, with one test of both for a Ctrl-Z and, in ASCII text, for the check.
  while (end - in >= 128) {
    __m512i a = _mm512_loadu_si512(in), b = _mm512_loadu_si512(in + 64);
    if ((_mm512_cmpeq_epi8_mask(a, end_of_text) | _mm512_cmpeq_epi8_mask(b, end_of_text)) != 0) {
      break;
    }
    __mmask64 keep_a = ~RuleBytes(t, a), keep_b = ~RuleBytes(t, b);
    __m512i kept_a = _mm512_maskz_compress_epi8(keep_a, a);
    __m512i kept_b = _mm512_maskz_compress_epi8(keep_b, b);
    auto count_a = static_cast<unsigned>(_mm_popcnt_u64(keep_a));
    auto count_b = static_cast<unsigned>(_mm_popcnt_u64(keep_b));
    _mm512_storeu_si512(out, kept_a);
    _mm512_storeu_si512(out + count_a, kept_b);
    // The rules drop only ASCII bytes: before a Ctrl-Z, every byte above 0x7F is kept.
    if (kChecking) {
      if (_mm512_movepi8_mask(_mm512_or_si512(a, b)) == 0) {
        if ((keep_a | keep_b) != 0) KeptAscii(run);
      } else {
        CheckKept(t, steps, run, kept_a, _mm512_movepi8_mask(a), count_a);
        CheckKept(t, steps, run, kept_b, _mm512_movepi8_mask(b), count_b);
      }
    }
    out += count_a + count_b;
    in += 128;
  }
  while (end - in >= 64) {
    __m512i bytes = _mm512_loadu_si512(in);
    __mmask64 keep = ~RuleBytes(t, bytes);
    __mmask64 stop = _mm512_cmpeq_epi8_mask(bytes, end_of_text);
    // From a Ctrl-Z on, nothing is kept.
    if (stop != 0) keep = _bzhi_u64(keep, static_cast<unsigned>(_tzcnt_u64(stop)));
    __m512i kept = _mm512_maskz_compress_epi8(keep, bytes);
    _mm512_storeu_si512(out, kept);
    auto count = static_cast<unsigned>(_mm_popcnt_u64(keep));
    if (kChecking) CheckKept(t, steps, run, kept, _mm512_movepi8_mask(bytes) & keep, count);
    out += count;
    if (stop != 0) [[unlikely]] {
      in += _tzcnt_u64(stop);
      stopped = true;
      break;
    }
    in += 64;
  }
  if (kChecking) state = EndRun(run);
  at = {in, out};
  utf8 = state;
  return stopped;
}

// Once the text is invalid, there is nothing left to check.
CLIPIN_VBMI2 bool CompressedVectorRules(Cursor& at, const char* end, std::uint8_t& utf8) {
  return utf8 == kUtf8Invalid ? CompressLoop<false>(at, end, utf8)
                              : CompressLoop<true>(at, end, utf8);
}

CLIPIN_AVX2 void Avx2SkipUntouched(Cursor& at, const char* end, std::uint8_t& utf8) {
  const Tables256 t = MakeTables256();
  const char* in = at.in;
  std::uint8_t state = utf8;
  const bool checking = state != kUtf8Invalid;
  Run256 run = StartRun(t, state);
  while (end - in >= 32) {
    __m256i bytes = Load(in);
    if (_mm256_movemask_epi8(RuleBytes(t, bytes)) != 0) break;
    if (checking) CheckVector(t, run, bytes);
    in += 32;
  }
  if (checking && in != at.in) state = EndRun(run);
  at.out += in - at.in;
  at.in = in;
  utf8 = state;
}

CLIPIN_AVX512 void Avx512SkipUntouched(Cursor& at, const char* end, std::uint8_t& utf8) {
  const Tables512 t = MakeTables512();
  const char* in = at.in;
  std::uint8_t state = utf8;
  const bool checking = state != kUtf8Invalid;
  Run512 run = StartRun(t, state);
  while (end - in >= 64) {
    __m512i bytes = _mm512_loadu_si512(in);
    if (RuleBytes(t, bytes) != 0) break;
    if (checking) CheckVector(t, run, bytes);
    in += 64;
  }
  if (checking && in != at.in) state = EndRun(run);
  at.out += in - at.in;
  at.in = in;
  utf8 = state;
}

CLIPIN_AVX512 void ClearAvx512Registers() {
  asm volatile(
      "vzeroall\n\t"
      "vpxord %%zmm16, %%zmm16, %%zmm16\n\t"
      "vpxord %%zmm17, %%zmm17, %%zmm17\n\t"
      "vpxord %%zmm18, %%zmm18, %%zmm18\n\t"
      "vpxord %%zmm19, %%zmm19, %%zmm19\n\t"
      "vpxord %%zmm20, %%zmm20, %%zmm20\n\t"
      "vpxord %%zmm21, %%zmm21, %%zmm21\n\t"
      "vpxord %%zmm22, %%zmm22, %%zmm22\n\t"
      "vpxord %%zmm23, %%zmm23, %%zmm23\n\t"
      "vpxord %%zmm24, %%zmm24, %%zmm24\n\t"
      "vpxord %%zmm25, %%zmm25, %%zmm25\n\t"
      "vpxord %%zmm26, %%zmm26, %%zmm26\n\t"
      "vpxord %%zmm27, %%zmm27, %%zmm27\n\t"
      "vpxord %%zmm28, %%zmm28, %%zmm28\n\t"
      "vpxord %%zmm29, %%zmm29, %%zmm29\n\t"
      "vpxord %%zmm30, %%zmm30, %%zmm30\n\t"
      "vpxord %%zmm31, %%zmm31, %%zmm31\n\t"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
        "xmm11", "xmm12", "xmm13", "xmm14", "xmm15", "xmm16", "xmm17", "xmm18", "xmm19", "xmm20",
        "xmm21", "xmm22", "xmm23", "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30",
        "xmm31");
}

CLIPIN_AVX2 void ClearAvx2Registers() {
  asm volatile("vzeroall"
               :
               :
               : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                 "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
}

}  // namespace text_rules

#endif
