// Hostile X11 clients against the selection server: MULTIPLE lists huge or odd, and floods of
// requests, while an honest reader pastes. The server must live on and keep serving.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "peers/x11/x11_flood.h"
#include "peers/x11/x11_reader.h"
#include "support/detached_server.h"
#include "support/peer_test.h"
#include "support/text_cases.h"

namespace clipin_test {
namespace {

using namespace std::chrono_literals;

bool Sanitized() {
  const char* sanitized = std::getenv("CLIPIN_SANITIZED");
  return sanitized != nullptr && std::string(sanitized) == "1";
}

// The honest reader's limit on each answer: a paste that a hostile client holds up fails.
// In the plain build, with every core busy (a load of 57 on 16 cores), an answer or a chunk
// took under 0.1 s against a flood from one connection, and up to 0.5 s against floods from
// eight, where the X server's own turns among nine busy clients are most of it: the limit is
// twice the worst seen. The sanitizers slow the server's every step three times or more,
// and the limit with it.
std::chrono::milliseconds PasteLimit() { return Sanitized() ? 3000ms : 1000ms; }

// An atom number far past any the X server has handed out.
constexpr xcb_atom_t kMissingAtom = 0x1ffffff0;

// What the hostile client does while the honest reader pastes: it starts here, and the
// returned check, run after the paste, says what went wrong with its own answers, if anything.
using Check = std::function<std::string()>;
using Abuse = std::function<Check(const std::string& display)>;

// Pairs written back: for each, whether the owner reported it converted.
std::string JudgePairs(const std::optional<X11Reader::MultipleAnswer>& answer,
                       const std::vector<bool>& converted) {
  if (!answer) return "no answer to MULTIPLE";
  if (answer->refused) return "MULTIPLE refused as a whole";
  if (answer->pairs.size() != converted.size()) {
    return std::to_string(answer->pairs.size()) + " pairs written back";
  }
  std::string wrong;
  for (std::size_t i = 0; i < converted.size(); ++i) {
    bool reported = answer->pairs[i].second != XCB_NONE;
    std::string pair = " pair " + std::to_string(i);
    if (reported != converted[i]) wrong += pair + (reported ? " converted" : " refused");
    if (reported && !answer->answers[i]) wrong += pair + " reported converted but unreadable";
  }
  return wrong;
}

// A MULTIPLE whose list `make_words` builds with the hostile client's atoms; `converted`
// says which pairs the owner converts, empty meaning it refuses the whole list.
Abuse Multiple(std::function<std::vector<xcb_atom_t>(X11Reader&)> make_words,
               std::vector<bool> converted = {}) {
  return [=](const std::string& display) -> Check {
    auto hostile = std::make_shared<X11Reader>(display);
    hostile->AskMultiple(make_words(*hostile));
    return [=] {
      std::optional<X11Reader::MultipleAnswer> answer = hostile->ReadMultipleAnswer();
      if (!converted.empty()) return JudgePairs(answer, converted);
      if (!answer) return std::string("no answer to MULTIPLE");
      return std::string(answer->refused ? "" : "a list past the limit was converted");
    };
  };
}

// `count` pairs: `first` on CLIPIN_SINK_0, then `target` on CLIPIN_SINK for the rest.
std::function<std::vector<xcb_atom_t>(X11Reader&)> ManyPairs(std::size_t count, std::string first,
                                                             std::string target) {
  return [=](X11Reader& c) {
    std::vector<xcb_atom_t> words = {c.Atom(first), c.Atom("CLIPIN_SINK_0")};
    words.reserve(2 * count);
    const xcb_atom_t pair[] = {c.Atom(target), c.Atom("CLIPIN_SINK")};
    for (std::size_t i = 1; i < count; ++i) words.insert(words.end(), pair, pair + 2);
    return words;
  };
}

// Requests from `connections` hostile clients, a thread each, until the check stops them.
// Each waits for an answer after every batch of 64 requests (or a tenth of a second), so
// that it asks 64 times per answer, as fast as the server takes them. A flood that never
// waits measures the X server instead, once it outruns the server's reading of events, and
// every answer then waits behind what the X server has queued: with eight such connections
// Xvfb is busy a whole core while our server is busy a tenth of one; under the sanitizers
// libxcb's reading of each event is twenty times slower (ASan's memmove of its input
// buffer), so that even one such flood outruns the server.
Abuse Flood(X11FloodKind kind, int connections = 1) {
  return [=](const std::string& display) -> Check {
    auto floods = std::make_shared<std::vector<std::unique_ptr<X11Flood>>>();
    for (int i = 0; i < connections; ++i) {
      floods->push_back(std::make_unique<X11Flood>(display, kind));
    }
    return [floods] {
      floods->clear();
      return std::string();
    };
  };
}

// A SelectionClear to the owner's window, as any client may send one: only the X server's own
// says that the selection is gone.
Abuse ForgedSelectionClear() {
  return [](const std::string& display) -> Check {
    X11Reader hostile(display);
    xcb_connection_t* c = hostile.Connection();
    xcb_atom_t clipboard = hostile.Atom("CLIPBOARD");
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard), nullptr),
        &std::free);
    if (!owner || owner->owner == XCB_NONE) return [] { return std::string("no owner"); };
    xcb_selection_clear_event_t clear{};
    clear.response_type = XCB_SELECTION_CLEAR;
    clear.time = XCB_CURRENT_TIME;
    clear.owner = owner->owner;
    clear.selection = clipboard;
    xcb_send_event(c, 0, owner->owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<char*>(&clear));
    // Delivered before the honest reader asks: the round trip comes after it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return [] { return std::string(); };
  };
}

struct HostileCase {
  const char* name;
  std::size_t text_size;
  Abuse abuse;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class HostileClientTest : public XvfbTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileClientTest, TheServerLivesOnAndAnotherReaderPastesMeanwhile) {
  const std::string text = MakeKeptBytes(GetParam().text_size);
  ASSERT_TRUE(RunClipin(text).Exited(0));
  std::optional<pid_t> server = WaitForOnlyServer(&FindServers);
  ASSERT_TRUE(server);

  Check check = GetParam().abuse(Display());
  X11Reader honest(Display());
  honest.SetAnswerLimit(PasteLimit());
  std::optional<X11Answer> pasted = honest.Convert("STRING");
  EXPECT_EQ(check(), "");
  EXPECT_TRUE(pasted) << "the paste did not complete within its limit";
  if (pasted) {
    EXPECT_TRUE(SameBytes(pasted->bytes, text));
  }
  EXPECT_EQ(FindServers(), std::vector<pid_t>{*server}) << "the server did not survive";
  // The same reader again: a new one could be given the hostile client's
  // number, and wait behind what that left.
  honest.SetAnswerLimit(10s);
  EXPECT_TRUE(SameBytes(honest.Convert("STRING").value_or(X11Answer{}).bytes, text))
      << "the text did not stay";
}

constexpr std::size_t kBigText = 262'000;  // just under one property's worth
constexpr std::size_t kIncrText = 3 * 1024 * 1024;

INSTANTIATE_TEST_SUITE_P(Abuses, HostileClientTest,
                         ::testing::Values(
                             // Written back whole, the list would exceed a request: libxcb would
                             // shut the connection down.
                             HostileCase{"multiple_of_2_1_million_pairs_one_refused", 100,
                                         Multiple(ManyPairs(2'100'000, "image/png", "TIMESTAMP"))},
                             // The whole text once per pair, gigabytes for one request.
                             HostileCase{"multiple_of_250000_pairs_for_the_text", kBigText,
                                         Multiple(ManyPairs(250'000, "STRING", "STRING"))},
                             HostileCase{"multiple_with_a_missing_atom_as_property", 100,
                                         Multiple(
                                             [](X11Reader& c) -> std::vector<xcb_atom_t> {
                                               if (!c.AtomName(kMissingAtom).empty()) return {};
                                               return {c.Atom("STRING"),  c.Atom("CLIPIN_PART_0"),
                                                       c.Atom("STRING"),  kMissingAtom,
                                                       c.Atom("TARGETS"), c.Atom("CLIPIN_PART_2")};
                                             },
                                             {true, false, true})},
                             HostileCase{"multiple_with_its_own_list_as_property", 100,
                                         Multiple(
                                             [](X11Reader& c) -> std::vector<xcb_atom_t> {
                                               return {
                                                   c.Atom("STRING"),    c.Atom("CLIPIN_PART_0"),
                                                   c.Atom("TIMESTAMP"), c.Atom("CLIPIN_MULTIPLE"),
                                                   c.Atom("TARGETS"),   c.Atom("CLIPIN_PART_2")};
                                             },
                                             {true, false, true})},
                             HostileCase{"multiple_inside_multiple_and_no_property", 100,
                                         Multiple(
                                             [](X11Reader& c) -> std::vector<xcb_atom_t> {
                                               return {c.Atom("MULTIPLE"), c.Atom("CLIPIN_PART_0"),
                                                       c.Atom("STRING"),   XCB_NONE,
                                                       c.Atom("TARGETS"),  c.Atom("CLIPIN_PART_2")};
                                             },
                                             {false, false, true})},
                             HostileCase{"flood_of_requests_for_the_text", kBigText,
                                         Flood(X11FloodKind::kConvertSelection)},
                             HostileCase{"flood_of_incr_transfers_never_read", kIncrText,
                                         Flood(X11FloodKind::kIncrStarts)},
                             HostileCase{"flood_of_the_largest_multiple", kBigText,
                                         Flood(X11FloodKind::kMultiple)},
                             HostileCase{"floods_of_incr_transfers_from_eight_connections",
                                         kIncrText, Flood(X11FloodKind::kIncrStarts, 8)},
                             HostileCase{"floods_of_requests_from_eight_connections", kBigText,
                                         Flood(X11FloodKind::kConvertSelection, 8)},
                             HostileCase{"a_forged_selection_clear", 100, ForgedSelectionClear()}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
