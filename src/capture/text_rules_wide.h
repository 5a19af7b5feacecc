// The text rules 32 and 64 bytes at a time, where an x86-64 processor has AVX2 or AVX-512.
#pragma once

#include <cstdint>

#include "capture/text_rules_parts.h"

// The 32-bit Windows build keeps to SSE2 and SSSE3.
#if defined(__GNUC__) && defined(__x86_64__)
#define CLIPIN_WIDE_RULES 1

namespace text_rules {

// Whether the processor has them and the system saves their registers; asked of the processor
// once, at the first call.
bool HasAvx2();
bool HasAvx512Bw();
bool HasAvx512Vbmi2();

// Moves past the leading bytes that hold no rule byte, which stay as they are, 32 or 64 at a
// time, checking them as UTF-8 on the way, `utf8` carrying the careful check's state in and
// out. Stops at the block with the first rule byte, or where fewer than a block are left.
void Avx2SkipUntouched(Cursor& at, const char* end, std::uint8_t& utf8);
void Avx512SkipUntouched(Cursor& at, const char* end, std::uint8_t& utf8);

// The text rules 64 bytes at a time, each block's kept bytes packed by AVX-512 VBMI2's
// compress and checked as UTF-8 as they are, up to the last whole block; true at a Ctrl-Z,
// which is left unread.
bool CompressedVectorRules(Cursor& at, const char* end, std::uint8_t& utf8);

// Zeroes every vector register these paths may have used: all 32 of AVX-512's, or the 16 of
// AVX2. Only for a processor that has them.
void ClearAvx512Registers();
void ClearAvx2Registers();

}  // namespace text_rules

#endif
