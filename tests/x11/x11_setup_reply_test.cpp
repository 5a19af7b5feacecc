// The X set-up reply's check: replies that add up are accepted, and every count that runs
// past the bytes that came is caught before anything walks it.
#include "clipboard/x11/x11_setup_reply.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes in the host's byte order. The caller must make sure that `at` + 2 lies within the bytes;
// nothing is grown here.
void Put16(Bytes& bytes, std::size_t at, std::uint16_t value) {
  std::memcpy(bytes.data() + at, &value, sizeof value);
}

// The head's length field made to fit what follows it.
Bytes WithLength(Bytes reply) {
  // The field counts four-byte units after the 8-byte head: a 40-byte reply gets (40 - 8) / 4 = 8.
  // The reply must hold at least 8 bytes, or the subtraction wraps, and a multiple of four, or the
  // division drops the rest.
  Put16(reply, 6, static_cast<std::uint16_t>((reply.size() - 8) / 4));
  return reply;
}

// A success reply: `vendor` bytes of vendor, `formats` formats, then for each screen its
// depths, each with its number of visuals.
Bytes Accepted(std::size_t vendor, std::size_t formats,
               const std::vector<std::vector<std::uint16_t>>& screens,
               std::uint16_t longest_request = 65535) {
  // 8 bytes of head and 32 of fixed fields; the vendor text starts at 40.
  Bytes reply(40, 0);
  reply[0] = 1;
  Put16(reply, 2, 11);
  Put16(reply, 24, static_cast<std::uint16_t>(vendor));
  Put16(reply, 26, longest_request);
  reply[28] = static_cast<std::uint8_t>(screens.size());
  reply[29] = static_cast<std::uint8_t>(formats);
  // The vendor is padded to a multiple of four, so 19 bytes take 20 and 0 take none; each format
  // takes 8.
  reply.resize(reply.size() + (vendor + 3) / 4 * 4 + 8 * formats, 'v');
  for (const auto& depths : screens) {
    // Offsets are kept instead of pointers, because each resize may move the bytes.
    std::size_t screen = reply.size();
    reply.resize(screen + 40, 0);
    reply[screen + 39] = static_cast<std::uint8_t>(depths.size());
    for (std::uint16_t visuals : depths) {
      std::size_t depth = reply.size();
      // A depth is 8 bytes followed by 24 for each visual, so one with no visuals still takes 8.
      reply.resize(depth + 8 + 24 * std::size_t{visuals}, 0);
      Put16(reply, depth + 2, visuals);
    }
  }
  return WithLength(std::move(reply));
}

// `stated_length` is independent of the reason's real size, so a case can claim 200 bytes for the
// 7 of "go away".
Bytes Refusal(std::uint8_t status, const std::string& reason, std::uint8_t stated_length) {
  Bytes reply(8, 0);
  reply[0] = status;
  reply[1] = stated_length;
  reply.insert(reply.end(), reason.begin(), reason.end());
  reply.resize(8 + (reason.size() + 3) / 4 * 4, 0);
  return WithLength(std::move(reply));
}

// Turns the three outcomes into one string, so that a table row can state outcome and detail
// together. The last std::get throws on any other alternative, so it has to follow the two tests.
std::string Judged(const Bytes& reply) {
  X11SetUpCheck check = CheckX11SetUpReply(reply);
  if (auto* accepted = std::get_if<X11SetUpAccepted>(&check)) {
    return "accepted, " + std::to_string(accepted->screens) + " screens";
  }
  if (auto* refused = std::get_if<X11SetUpRefused>(&check)) return "refused: " + refused->reason;
  return "malformed: " + std::get<X11SetUpMalformed>(check).what;
}

struct SetUpCase {
  const char* name;
  Bytes reply;
  std::string judged;
};

// Without this, gtest would print the object's raw bytes, pointers included.
void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

// Each count made one larger than what the bytes hold.
Bytes CountRaised(Bytes reply, std::size_t at) {
  // The length field is left alone and still fits, so only the walk over the counts can catch the
  // change. On a little-endian machine this also raises a two-byte visual count by one, through
  // its low byte.
  reply[at] = static_cast<std::uint8_t>(reply[at] + 1);
  return reply;
}

const Bytes kXvfbLike = Accepted(19, 7, {{1, 0, 0, 0, 0, 0, 0, 1}});
// The depth of the only screen: its visual count lies at 40 + vendor 20 + formats 56 + 40 + 2.
constexpr std::size_t kFirstDepth = 40 + 20 + 56 + 40;

class SetUpReplyTest : public ::testing::TestWithParam<SetUpCase> {};

TEST_P(SetUpReplyTest, IsJudgedByItsOwnBytes) {
  EXPECT_EQ(Judged(GetParam().reply), GetParam().judged);
}

// The expected text names the check that must catch the reply, so a reply rejected for another
// reason fails too. Refusals also cover trimming: the final newline and the zero padding are not
// part of the reason.
INSTANTIATE_TEST_SUITE_P(
    Replies, SetUpReplyTest,
    ::testing::Values(
        SetUpCase{"like_xvfb", kXvfbLike, "accepted, 1 screens"},
        SetUpCase{"two_screens", Accepted(0, 0, {{2}, {0, 3}}), "accepted, 2 screens"},
        SetUpCase{"no_screens", Accepted(4, 1, {}), "accepted, 0 screens"},
        SetUpCase{"bytes_after_the_last_screen",
                  [] {
                    Bytes reply = Accepted(0, 0, {{1}});
                    reply.resize(reply.size() + 12, 0);
                    // The length is set again after growing, so the 12 extra bytes are declared
                    // ones, which are accepted.
                    return WithLength(reply);
                  }(),
                  "accepted, 1 screens"},
        SetUpCase{"refused_with_a_reason", Refusal(0, "No protocol specified\n", 22),
                  "refused: No protocol specified"},
        SetUpCase{"refusal_longer_than_its_bytes", Refusal(0, "go away", 200), "refused: go away"},
        SetUpCase{"refusal_on_two_lines", Refusal(0, "first\nsecond", 12),
                  "refused: first\nsecond"},  // escaped where the message line is made
        SetUpCase{"asks_to_authenticate", Refusal(2, "need more", 0), "refused: need more"},
        SetUpCase{"unknown_status", Refusal(7, "", 0), "malformed: its status is unknown"},
        SetUpCase{"head_only_half_there", Bytes(5, 1), "malformed: it is shorter than its head"},
        SetUpCase{"shorter_than_its_head_says",
                  [] {
                    Bytes reply = kXvfbLike;
                    // The length is deliberately not refitted: 267 bytes remain where the head
                    // announces 268.
                    reply.pop_back();
                    return reply;
                  }(),
                  "malformed: it is not as long as its head says"},
        SetUpCase{"no_room_for_its_fields", WithLength(Bytes{1, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                  "malformed: it is too short for its fixed fields"},
        SetUpCase{"requests_too_short", Accepted(0, 0, {{1}}, 4095),
                  "malformed: its longest request is shorter than any X server must accept"},
        SetUpCase{"vendor_past_the_end",
                  [] {
                    Bytes reply = Accepted(0, 0, {});
                    // Claims bytes 40 to 43 of a reply that ends at 40, while its length field
                    // stays right.
                    Put16(reply, 24, 4);
                    return reply;
                  }(),
                  "malformed: its vendor runs past its end"},
        SetUpCase{"one_format_too_many", CountRaised(Accepted(3, 2, {}), 29),
                  "malformed: its formats run past its end"},
        SetUpCase{"one_screen_too_many", CountRaised(kXvfbLike, 28),
                  "malformed: its screens run past its end"},
        SetUpCase{"one_depth_too_many", CountRaised(Accepted(0, 0, {{1, 1}}), 40 + 39),
                  "malformed: its screens run past its end"},
        SetUpCase{"one_visual_too_many", CountRaised(kXvfbLike, kFirstDepth + 2),
                  "malformed: its screens run past its end"},
        // What the fake X server of the fault tests sends: counts far beyond its bytes.
        SetUpCase{"counts_far_past_the_end",
                  [] {
                    Bytes reply = Accepted(0, 0, {});
                    // Both counts are too large, but formats come before screens: 255 of them need
                    // 2040 bytes, so they are what gets reported.
                    reply[28] = 255;
                    reply[29] = 255;
                    return reply;
                  }(),
                  "malformed: its formats run past its end"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
