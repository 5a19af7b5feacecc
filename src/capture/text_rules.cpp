// The text rules: a vector compaction where the processor has one, memchr scans elsewhere.
#include "capture/text_rules.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define CLIPIN_SSSE3_RULES 1
#endif

namespace {

constexpr char kEndOfText = '\x1a';

const char* Find(const char* from, const char* end, char byte) {
  const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// Drops every carriage return and NUL byte, moving the kept runs down.
std::size_t DropIgnoredBytes(char* data, std::size_t length) {
  const char* end = data + length;
  const char* next_cr = Find(data, end, '\r');
  const char* next_nul = Find(data, end, '\0');
  char* out = data;
  const char* in = data;
  for (;;) {
    const char* drop = next_cr < next_nul ? next_cr : next_nul;
    std::size_t run = static_cast<std::size_t>(drop - in);
    if (out != in) std::memmove(out, in, run);
    out += run;
    if (drop == end) break;
    in = drop + 1;
    if (drop == next_cr) {
      next_cr = Find(in, end, '\r');
    } else {
      next_nul = Find(in, end, '\0');
    }
  }
  return static_cast<std::size_t>(out - data);
}

TextRulesResult ScanRules(char* data, std::size_t length) {
  const char* end = Find(data, data + length, kEndOfText);
  bool end_of_text = end != data + length;
  return {DropIgnoredBytes(data, static_cast<std::size_t>(end - data)), end_of_text};
}

#if defined(CLIPIN_SSSE3_RULES)
// Text with CR-LF line ends has a byte to drop every few dozen, too often for
// memchr and memmove per line. Here every 16 bytes go through the same few
// instructions, without a branch: each half of a block is packed by a byte
// shuffle from a table indexed by its mask of bytes to drop.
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

// The shuffle that packs the kept bytes of an 8-byte half, in the low 8 lanes.
__attribute__((target("ssse3"))) __m128i Order(unsigned mask) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&kShuffles.order[mask]));
}

__attribute__((target("ssse3"))) TextRulesResult PackRules(char* data, std::size_t length) {
  char* out = data;
  const char* in = data;
  const char* end = data + length;
  const __m128i cr = _mm_set1_epi8('\r');
  const __m128i eot = _mm_set1_epi8(kEndOfText);
  const __m128i high_half = _mm_set1_epi8(8);
  // Both halves' stores fall within the 16 bytes just loaded, since the text
  // only shrinks: nothing unread is written over.
  for (; end - in >= 16; in += 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, eot)) != 0) break;
    __m128i dropped =
        _mm_or_si128(_mm_cmpeq_epi8(bytes, cr), _mm_cmpeq_epi8(bytes, _mm_setzero_si128()));
    unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(dropped));
    unsigned low = mask & 0xff;
    unsigned high = mask >> 8;
    __m128i low_order = Order(low);
    __m128i high_order = _mm_add_epi8(Order(high), high_half);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, low_order));
    out += kShuffles.kept[low];
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(bytes, high_order));
    out += kShuffles.kept[high];
  }
  // The rest, and the block with the Ctrl-Z, as plain scans.
  std::size_t rest = static_cast<std::size_t>(end - in);
  std::memmove(out, in, rest);
  TextRulesResult tail = ScanRules(out, rest);
  return {static_cast<std::size_t>(out - data) + tail.length, tail.end_of_text};
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

TextRulesResult ApplyTextRules(char* data, std::size_t length) {
#if defined(CLIPIN_SSSE3_RULES)
  // Text without carriage returns (most of it, on Linux) scans faster still.
  if (HasSsse3() && std::memchr(data, '\r', length) != nullptr) return PackRules(data, length);
#endif
  return ScanRules(data, length);
}
