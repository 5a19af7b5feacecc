// The careful UTF-8 check, a byte at a time, that every path of the text rules shares.
#include "capture/text_rules_parts.h"

#include <array>
#include <cstdint>

namespace text_rules {
namespace {

// Validates UTF-8 with a table-driven state machine whose tables are built at compile time. Each
// byte is mapped to a class, and the state plus that class indexes the next state, so the caller
// can carry one byte of state from block to block. Two helpers translate between that state and
// the bytes around a block edge, letting the vector check start or finish inside a sequence.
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

// States are row offsets, so the largest, 8 * 12 = 96, still fits a byte.
constexpr std::array<std::uint8_t, kStates * kClasses> MakeUtf8Steps() {
  std::array<std::uint8_t, kStates * kClasses> steps{};
  auto go = [&](Utf8State from, Utf8Class by, Utf8State to) {
    steps[from * kClasses + by] = static_cast<std::uint8_t>(to * kClasses);
  };
  // Zero means kBetween, so pairs not listed below must first be made invalid or they would pass
  // as finished characters.
  for (unsigned from = 0; from < kStates; ++from) {
    for (unsigned by = 0; by < kClasses; ++by) {
      go(Utf8State(from), Utf8Class(by), kInvalid);
    }
  }
  // Indexed by Utf8Class, so its order must follow that enum.
  const Utf8State after_lead[] = {kBetween, kInvalid, kInvalid, kInvalid, kInvalid, kNeed1,
                                  kAfterE0, kNeed2,   kAfterED, kAfterF0, kNeed3,   kAfterF4};
  for (unsigned by = 0; by < kClasses; ++by) go(kBetween, Utf8Class(by), after_lead[by]);
  for (Utf8Class c : {kContinuation80, kContinuation90, kContinuationA0}) {
    go(kNeed1, c, kBetween);
    go(kNeed2, c, kNeed1);
    go(kNeed3, c, kNeed2);
  }
  // After these four leads only part of the continuation range is allowed; the rest stays invalid.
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

// The stand-in lead byte for each state, at its state's index.
constexpr std::array<std::uint8_t, kStates> kStandInLeads = {0x00, 0x00, 0xC2, 0xE1, 0xF1,
                                                             0xE0, 0xED, 0xF0, 0xF4};

}  // namespace

std::uint8_t CheckUtf8(const char* from, const char* to, std::uint8_t state) {
  for (; from < to; ++from) {
    // E2 82 AC steps 0, 36, 24, 0. The cast keeps bytes above 0x7F from becoming negative indexes.
    state = kUtf8Steps[state + kUtf8Classes[static_cast<unsigned char>(*from)]];
  }
  return state;
}

std::uint8_t StandInLead(std::uint8_t state) { return kStandInLeads[state / kClasses]; }

// Reads back up to three bytes, which must exist before `end`, then replays from the lead as if
// between characters.
std::uint8_t StateAfterLastBytes(const unsigned char* end) {
  int lead = -1;
  while (lead > -3 && end[lead] < 0xC0) --lead;
  return CheckUtf8(reinterpret_cast<const char*>(end + lead), reinterpret_cast<const char*>(end),
                   0);
}

}  // namespace text_rules
