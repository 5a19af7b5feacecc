// What the ways of running the text rules share: the cursor through a block, the careful UTF-8
// check and the tables of the vector one.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace text_rules {

constexpr char kEndOfText = '\x1a';

// The next byte to read and the next to write, which never runs ahead of it:
// the text only shrinks, so a write lands on bytes already read.
struct Cursor {
  const char* in;
  char* out;
};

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

// The careful check's state after the kept bytes `[from, to)`, from `state`.
std::uint8_t CheckUtf8(const char* from, const char* to, std::uint8_t state);

// Whether a block of kept bytes needs the careful check: it has a byte above 0x7F, or a
// sequence is open before it; once the text is invalid, nothing does.
inline bool NeedsUtf8Check(bool high, std::uint8_t state) {
  return high ? state != kUtf8Invalid : state > kUtf8Invalid;
}

// A lead byte that leaves the same bytes to come as `state` does (0 for none): the vector
// check starts a run inside a sequence with it as the byte before.
std::uint8_t StandInLead(std::uint8_t state);

// The careful check's state at the end of a run the vector check found valid so far, from the
// last three kept bytes, which end at `end`: the sequence left open is the one its last lead
// byte among them starts.
std::uint8_t StateAfterLastBytes(const unsigned char* end);

// The vector UTF-8 check: three table lookups on the nibbles of each byte and the one before
// it flag the pairs no UTF-8 text has (a lead with too few continuation bytes or too many,
// overlong forms, surrogates, code points above U+10FFFF), and two saturating subtractions
// flag the third and fourth bytes that must be continuations. Each table is sixteen bytes,
// one per nibble; wider vectors repeat it in each 16-byte lane.
namespace utf8_lookup {

constexpr std::uint8_t kTooShort = 1u << 0;  // a lead, then no continuation
constexpr std::uint8_t kTooLong = 1u << 1;   // ASCII, then a continuation
constexpr std::uint8_t kOverlong3 = 1u << 2;
constexpr std::uint8_t kTooLarge = 1u << 3;
constexpr std::uint8_t kSurrogate = 1u << 4;
constexpr std::uint8_t kOverlong2 = 1u << 5;
constexpr std::uint8_t kTooLarge1000 = 1u << 6;  // F5..FF, then 80..8F
constexpr std::uint8_t kOverlong4 = 1u << 6;     // F0, then 80..8F
constexpr std::uint8_t kTwoContinuations = 1u << 7;
constexpr std::uint8_t kCarry = kTooShort | kTooLong | kTwoContinuations;
constexpr std::uint8_t kLarge = kCarry | kTooLarge | kTooLarge1000;
constexpr std::uint8_t kContinuation = kTooLong | kOverlong2 | kTwoContinuations;

using Table = std::array<std::uint8_t, 16>;

// By the high nibble of the first byte of a pair.
alignas(16) constexpr Table kByFirstHigh = {kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTooLong,
                                            kTwoContinuations,
                                            kTwoContinuations,
                                            kTwoContinuations,
                                            kTwoContinuations,
                                            kTooShort | kOverlong2,
                                            kTooShort,
                                            kTooShort | kOverlong3 | kSurrogate,
                                            kTooShort | kTooLarge | kTooLarge1000 | kOverlong4};
// By its low nibble.
alignas(16) constexpr Table kByFirstLow = {kCarry | kOverlong3 | kOverlong2 | kOverlong4,
                                           kCarry | kOverlong2,
                                           kCarry,
                                           kCarry,
                                           kCarry | kTooLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge,
                                           kLarge | kSurrogate,
                                           kLarge,
                                           kLarge};
// By the high nibble of the second byte.
alignas(16) constexpr Table kBySecondHigh = {
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort,
    kContinuation | kOverlong3 | kTooLarge1000 | kOverlong4,
    kContinuation | kOverlong3 | kTooLarge,
    kContinuation | kSurrogate | kTooLarge,
    kContinuation | kSurrogate | kTooLarge,
    kTooShort,
    kTooShort,
    kTooShort,
    kTooShort};

// Above these, the last three bytes of a vector start a sequence that goes past them: what a
// vector's last three bytes are checked against, all others being 0xFF.
constexpr std::uint8_t kLastThreeMost[3] = {0xEF, 0xDF, 0xBF};

// The three rule bytes (NUL, CR, Ctrl-Z) have three different low nibbles: a byte is one of
// them when it equals this table's entry for its low nibble. The other entries, 0xFF, never
// equal a byte a lookup lets through (a byte with its high bit set looks up 0).
alignas(16) constexpr Table kRuleBytes = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                          0xFF, 0xFF, 0x1A, 0xFF, 0xFF, 0x0D, 0xFF, 0xFF};

}  // namespace utf8_lookup
}  // namespace text_rules
