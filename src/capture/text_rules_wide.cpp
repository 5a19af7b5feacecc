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

namespace text_rules {
namespace {

struct Features {
  bool avx2 = false;
  bool avx512bw = false;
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

CLIPIN_AVX512 inline __m512i Utf8Errors(const Tables512& t, __m512i bytes, __m512i before) {
  __m512i previous = Back<1>(bytes, before);
  __m512i pairs = _mm512_and_si512(
      _mm512_and_si512(
          _mm512_shuffle_epi8(t.first_high, HighNibbles(previous)),
          _mm512_shuffle_epi8(t.first_low, _mm512_and_si512(previous, _mm512_set1_epi8(0x0F)))),
      _mm512_shuffle_epi8(t.second_high, HighNibbles(bytes)));
  __m512i third = _mm512_subs_epu8(Back<2>(bytes, before), _mm512_set1_epi8(0xE0 - 0x80));
  __m512i fourth = _mm512_subs_epu8(Back<3>(bytes, before), _mm512_set1_epi8(0xF0 - 0x80));
  __m512i must_continue =
      _mm512_and_si512(_mm512_or_si512(third, fourth), _mm512_set1_epi8(Byte(0x80)));
  return _mm512_xor_si512(must_continue, pairs);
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

}  // namespace

bool HasAvx2() { return Known().avx2; }
bool HasAvx512Bw() { return Known().avx512bw; }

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

}  // namespace text_rules

#endif
