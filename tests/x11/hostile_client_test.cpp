// Hostile X11 clients against the selection server: MULTIPLE lists huge or odd, and floods of
// requests, while an honest reader pastes. The server must live on and keep serving.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/x11/x11_work_queues.h"
#include "peers/x11/x11_flood.h"
#include "peers/x11/x11_reader.h"
#include "peers/x11/x11_stray_requests.h"
#include "support/detached_server.h"
#include "support/peer_test.h"
#include "support/proc_info.h"
#include "support/text_cases.h"
#include "support/waiting.h"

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

// The server held still while requests pile up for it, as they do behind a long round: once it
// goes on, it takes all that came before its next round. Held once it is seen stopped, which
// takes the kernel microseconds: the limit leaves room for a machine whose every core is busy.
class HeldServer {
 public:
  explicit HeldServer(pid_t pid) : pid_(pid) {
    held_ = kill(pid, SIGSTOP) == 0 && PollUntil(
                                           [pid] {
                                             std::optional<ProcStat> stat = ReadProcStat(pid);
                                             return stat && stat->state == 'T';
                                           },
                                           10s);
  }
  ~HeldServer() { kill(pid_, SIGCONT); }
  HeldServer(const HeldServer&) = delete;
  HeldServer& operator=(const HeldServer&) = delete;

  bool Held() const { return held_; }

 private:
  pid_t pid_;
  bool held_ = false;
};

// A limit on an answer that nothing holds up, for what a paste's limit does not cover: long
// enough for the sanitizers on a busy machine, while a missing answer still ends the test.
constexpr auto kAnswerLimit = 10s;

struct StrayCase {
  const char* name;
  X11StrayKind kind;
};

void PrintTo(const StrayCase& c, std::ostream* os) { *os << c.name; }

class StrayRequestTest : public XvfbTest, public ::testing::WithParamInterface<StrayCase> {};

// Far more than a round answers, and far less than the server takes before a round or the
// sockets hold while it is held (some 32 KB of events).
constexpr int kBurst = 1000;
// Rounds the burst may reach the server in. It is all there once the server goes on, and one
// round takes it whole; with every core busy it has come in two, some runs in ten: the bound
// leaves room for eight, still far from every one answered.
constexpr int kBurstRounds = 8;

// Requests the server must refuse cost the X server and the other readers no more than any
// others: a burst of them is answered a queue's worth in turn and a round's refusals ahead of
// each round it comes in, the rest not at all, while a reader's paste comes as usual.
TEST_P(StrayRequestTest, ABurstGetsNoMoreAnswersThanARoundGivesAndAReaderPastes) {
  const std::string text = MakeKeptBytes(100);
  ASSERT_TRUE(RunClipin(text).Exited(0));
  std::optional<pid_t> server = WaitForOnlyServer(&FindServers);
  ASSERT_TRUE(server);
  X11Reader flooder(Display());
  X11StrayRequests stray(flooder, GetParam().kind);
  ASSERT_TRUE(stray.Ready());
  const xcb_atom_t target = flooder.Atom("STRING");
  const xcb_atom_t property = flooder.Atom("CLIPIN_READ");
  {
    HeldServer held(*server);
    ASSERT_TRUE(held.Held());
    for (int i = 0; i < kBurst; ++i) stray.Send(target, property);
    Settle(flooder.Connection());
  }

  X11Reader honest(Display());
  honest.SetAnswerLimit(PasteLimit());
  std::optional<X11Answer> pasted = honest.Convert("STRING");
  EXPECT_TRUE(pasted && SameBytes(pasted->bytes, text)) << "the paste did not come in time";
  // Taken after the paste, a round or more after the burst, this one is queued behind what is
  // left of the burst's and answered after them.
  const xcb_atom_t last = flooder.Atom("CLIPIN_LAST");
  std::optional<int> answers = CountAnswersBefore(
      flooder.Connection(), last, [&] { stray.Send(last, property); },
      std::chrono::steady_clock::now() + kAnswerLimit);
  ASSERT_TRUE(answers) << "the last request was never answered";
  EXPECT_LE(*answers, kBurstRounds * static_cast<int>(kMostQueuedPerClient + kMostRefusedPerRound))
      << "of " << kBurst << " requests";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, StrayRequestTest,
    ::testing::Values(StrayCase{"stamped_before_the_take", X11StrayKind::kStale},
                      StrayCase{"for_primary", X11StrayKind::kPrimary},
                      StrayCase{"naming_another_owner", X11StrayKind::kOtherOwner}),
    [](const auto& info) { return std::string(info.param.name); });

// A new client that the X server gives `base`. It gives each the lowest free client number,
// which is a gone client's once it has seen that client go: the clients given others are let
// go at once, and their numbers with them. Nothing when none is given it within the limit,
// which is far beyond the X server's noticing a closed connection even on a busy machine.
std::unique_ptr<X11Reader> ConnectWithBase(const std::string& display, std::uint32_t base) {
  auto deadline = std::chrono::steady_clock::now() + kAnswerLimit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto client = std::make_unique<X11Reader>(display);
    if (xcb_get_setup(client->Connection())->resource_id_base == base) return client;
  }
  return nullptr;
}

// What a flooder asks, set up on its connection: each call sends one request, buffered, and
// returns its target.
using Asker = std::function<xcb_atom_t()>;

Asker AskForText(X11Reader& c) {
  return [&c, target = c.Atom("STRING"), property = c.Atom("CLIPIN_FLOOD")] {
    xcb_convert_selection(c.Connection(), c.Window(), c.Atom("CLIPBOARD"), target, property,
                          XCB_CURRENT_TIME);
    return target;
  };
}

Asker AskMultiple(X11Reader& c) {
  const xcb_atom_t list = c.Atom("CLIPIN_FLOOD_LIST");
  const xcb_atom_t pairs[] = {c.Atom("STRING"), c.Atom("CLIPIN_PART_0"), c.Atom("TARGETS"),
                              c.Atom("CLIPIN_PART_1")};
  xcb_change_property(c.Connection(), XCB_PROP_MODE_REPLACE, c.Window(), list, c.Atom("ATOM_PAIR"),
                      32, 4, pairs);
  return [&c, list, target = c.Atom("MULTIPLE")] {
    xcb_convert_selection(c.Connection(), c.Window(), c.Atom("CLIPBOARD"), target, list,
                          XCB_CURRENT_TIME);
    return target;
  };
}

Asker AskStale(X11Reader& c) {
  auto stray = std::make_shared<X11StrayRequests>(c, X11StrayKind::kStale);
  return [stray, target = c.Atom("STRING"), property = c.Atom("CLIPIN_FLOOD")] {
    stray->Send(target, property);
    return target;
  };
}

struct LeftQueueCase {
  const char* name;
  Asker (*asker)(X11Reader&);
};

void PrintTo(const LeftQueueCase& c, std::ostream* os) { *os << c.name; }

class LeftQueueTest : public XvfbTest, public ::testing::WithParamInterface<LeftQueueCase> {};

// Turns of flooder and newcomer: each turn the X server reuses the same client number again.
constexpr int kTurns = 3;

// A flooder that leaves with a full queue takes its queue along: a new client that the X
// server gives the same client number, and so the same windows' numbers, gets the text.
TEST_P(LeftQueueTest, ANewClientGivenAGoneFloodersNumberGetsTheText) {
  const std::string text = MakeKeptBytes(100);
  ASSERT_TRUE(RunClipin(text).Exited(0));
  std::optional<pid_t> server = WaitForOnlyServer(&FindServers);
  ASSERT_TRUE(server);
  for (int turn = 0; turn < kTurns; ++turn) {
    SCOPED_TRACE("turn " + std::to_string(turn));
    auto flooder = std::make_unique<X11Reader>(Display());
    const std::uint32_t base = xcb_get_setup(flooder->Connection())->resource_id_base;
    Asker ask = GetParam().asker(*flooder);
    // Answered once, as every flood is long before it ends: the server has learnt of the
    // flooder's window by then.
    const xcb_atom_t target = ask();
    ASSERT_EQ(
        CountAnswersBefore(
            flooder->Connection(), target, [] {}, std::chrono::steady_clock::now() + kAnswerLimit),
        0);
    std::unique_ptr<X11Reader> newcomer;
    {
      // Held, so that the flooder's queue is full as it goes and the newcomer asks before
      // the server has served any of it.
      HeldServer held(*server);
      ASSERT_TRUE(held.Held());
      for (std::size_t i = 0; i < kMostQueuedPerClient; ++i) ask();
      Settle(flooder->Connection());
      flooder.reset();
      newcomer = ConnectWithBase(Display(), base);
      ASSERT_TRUE(newcomer) << "no new client was given the flooder's number";
      newcomer->Ask("STRING");
      Settle(newcomer->Connection());
    }
    newcomer->SetAnswerLimit(kAnswerLimit);
    std::optional<X11Answer> pasted = newcomer->ReadAnswer();
    ASSERT_TRUE(pasted && SameBytes(pasted->bytes, text)) << "the newcomer did not get the text";
  }
}

INSTANTIATE_TEST_SUITE_P(Floods, LeftQueueTest,
                         ::testing::Values(LeftQueueCase{"requests_for_the_text", &AskForText},
                                           LeftQueueCase{"multiple", &AskMultiple},
                                           LeftQueueCase{"stale_requests", &AskStale}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
