// The selection protocol as our own libxcb client sees it: types, MULTIPLE,
// timestamps, and requestors that vanish or stall in the middle of INCR.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "peers/x11/x11_reader.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/waiting.h"
#include "support/xvfb.h"

namespace clipin_test {
namespace {

bool HasIpv6Loopback() {
  UniqueFd probe(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return probe.Get() >= 0 &&
         bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

// An IPv6 address in a display name comes in brackets or bare, with a protocol or without,
// as Xlib and libxcb take it.
TEST(Ipv6DisplayNameTest, EverySpellingReachesTheXServer) {
  if (!HasIpv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  Xvfb xvfb = Xvfb::Start(/*tcp=*/true);
  const std::string number = xvfb.Display().substr(1);
  X11Reader reader(xvfb.Display());
  for (const std::string& name :
       {"[::1]:" + number, "inet6/[::1]:" + number, "::1:" + number, "[::1]:" + number + ".0"}) {
    RunOptions options;
    options.argv = {CLIPIN_BINARY};
    options.stdin_source = StdinBytes{"through " + name};
    options.env = {{"DISPLAY", name}, {"WAYLAND_DISPLAY", std::nullopt}};
    options.new_session = true;
    RunResult run = RunProcess(options);
    EXPECT_TRUE(ExitedWith(run, 0)) << name;
    std::optional<X11Answer> answer = reader.Convert("UTF8_STRING");
    ASSERT_TRUE(answer) << name;
    EXPECT_EQ(answer->bytes, "through " + name);
  }
}

class X11Protocol : public XvfbTest {
 protected:
  // A text over one property's worth, so that every read of it goes by INCR.
  static std::string LargeText() {
    std::string text;
    for (int line = 0; text.size() < 3 * 1024 * 1024 + 123; ++line) {
      text += "line " + std::to_string(line) + " of a large paste\n";
    }
    return text;
  }

  // The one clipin server on the display, after putting `text` on the
  // clipboard and letting the one before it exit.
  static pid_t PutAndFindServer(const std::string& text) {
    RunResult result = RunClipin(text);
    EXPECT_TRUE(result.Exited(0)) << result;
    std::vector<pid_t> servers;
    bool one =
        PollUntil([&] { return (servers = FindServers()).size() == 1; }, std::chrono::seconds(5));
    EXPECT_TRUE(one) << servers.size() << " servers";
    return one ? servers.front() : 0;
  }
};

// A text that is not UTF-8 goes by the targets that make no UTF-8 claim: STRING (ICCCM's
// Latin-1), and TEXT answered in it.
struct TargetsCase {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> answers;  // target, type; empty: refused
};

void PrintTo(const TargetsCase& c, std::ostream* os) { *os << c.name; }

class X11TextTargets : public X11Protocol, public ::testing::WithParamInterface<TargetsCase> {};

TEST_P(X11TextTargets, AnswersEachTextTargetInARealTypeWithTheSameBytes) {
  const std::string& text = GetParam().text;
  ASSERT_TRUE(RunClipin(text).Exited(0));
  X11Reader reader(Display());
  std::vector<std::string> listed, wanted = {"TARGETS", "TIMESTAMP", "MULTIPLE"};
  std::optional<X11Answer> targets = reader.Convert("TARGETS");
  ASSERT_TRUE(targets);
  ASSERT_EQ(targets->format, 32);
  for (std::size_t at = 0; at + 4 <= targets->bytes.size(); at += 4) {
    xcb_atom_t atom;
    std::memcpy(&atom, targets->bytes.data() + at, 4);
    listed.push_back(reader.AtomName(atom));
  }
  for (const auto& [target, type] : GetParam().answers) {
    if (!type.empty()) wanted.push_back(target);
    std::optional<X11Answer> answer = reader.Convert(target);
    if (type.empty()) {
      EXPECT_FALSE(answer) << target << " must be refused";
      continue;
    }
    ASSERT_TRUE(answer) << target;
    EXPECT_EQ(answer->type, type) << target;
    EXPECT_EQ(answer->format, 8) << target;
    EXPECT_EQ(answer->bytes, text) << target;
  }
  EXPECT_EQ(listed, wanted);
  EXPECT_FALSE(reader.Convert("image/png"));
}

INSTANTIATE_TEST_SUITE_P(Texts, X11TextTargets,
                         ::testing::Values(TargetsCase{"utf8",
                                                       "caf\xc3\xa9 \xe6\x97\xa5\n",
                                                       {{"text/plain;charset=utf-8",
                                                         "text/plain;charset=utf-8"},
                                                        {"text/plain", "text/plain"},
                                                        {"UTF8_STRING", "UTF8_STRING"},
                                                        {"STRING", "STRING"},
                                                        {"TEXT", "UTF8_STRING"}}},
                                           TargetsCase{"not_utf8",
                                                       "caf\xc3\xa9 \xff\n",
                                                       {{"text/plain;charset=utf-8", ""},
                                                        {"text/plain", "text/plain"},
                                                        {"UTF8_STRING", ""},
                                                        {"STRING", "STRING"},
                                                        {"TEXT", "STRING"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(X11Protocol, MultipleConvertsEachPairAndMarksTheRefusedOne) {
  ASSERT_TRUE(RunClipin("several at once").Exited(0));
  X11Reader reader(Display());
  auto answer = reader.ConvertMultiple({"UTF8_STRING", "image/png", "TIMESTAMP"});
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->pairs.size(), 3u);
  ASSERT_TRUE(answer->answers[0]);
  EXPECT_EQ(answer->answers[0]->bytes, "several at once");
  EXPECT_EQ(answer->pairs[1].second, static_cast<xcb_atom_t>(XCB_NONE));
  ASSERT_TRUE(answer->answers[2]);
  EXPECT_EQ(answer->answers[2]->type, "INTEGER");
  EXPECT_EQ(answer->answers[2]->bytes.size(), 4u);
}

TEST_F(X11Protocol, RefusesRequestsMadeBeforeItTookTheClipboard) {
  ASSERT_TRUE(RunClipin("timed").Exited(0));
  X11Reader reader(Display());
  std::optional<X11Answer> stamp = reader.Convert("TIMESTAMP");
  ASSERT_TRUE(stamp);
  ASSERT_EQ(stamp->bytes.size(), 4u);
  xcb_timestamp_t acquired;
  std::memcpy(&acquired, stamp->bytes.data(), 4);
  EXPECT_LE(acquired, reader.ServerTime());
  EXPECT_FALSE(reader.Convert("UTF8_STRING", "CLIPIN_READ", acquired - 1));
  std::optional<X11Answer> in_time = reader.Convert("UTF8_STRING", "CLIPIN_READ", acquired);
  ASSERT_TRUE(in_time);
  EXPECT_EQ(in_time->bytes, "timed");
}

TEST_F(X11Protocol, AnswersAnObsoleteClientOnThePropertyNamedByTheTarget) {
  ASSERT_TRUE(RunClipin("old style").Exited(0));
  X11Reader reader(Display());
  std::optional<X11Answer> answer = reader.Convert("STRING", "");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->bytes, "old style");
}

TEST_F(X11Protocol, ARequestorThatVanishesMidTransferEndsOnlyItsOwn) {
  const std::string text = LargeText();
  pid_t server = PutAndFindServer(text);
  auto vanishing = std::make_unique<X11Reader>(Display());
  ASSERT_TRUE(vanishing->StartIncrAndStop("UTF8_STRING"));
  vanishing.reset();  // its window goes with its connection

  X11Reader reader(Display());
  std::optional<X11Answer> answer = reader.Convert("UTF8_STRING");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->incr);
  EXPECT_TRUE(answer->bytes == text) << answer->bytes.size() << " of " << text.size() << " bytes";
  EXPECT_FALSE(IsGone(server));
}

TEST_F(X11Protocol, FinishesATransferUnderWayAfterLosingTheClipboard) {
  const std::string text = LargeText();
  pid_t server = PutAndFindServer(text);
  X11Reader reader(Display());
  ASSERT_TRUE(reader.StartIncrAndStop("UTF8_STRING"));
  ASSERT_TRUE(RunClipin("the next owner").Exited(0));
  std::optional<std::string> rest = reader.ResumeStalledIncr();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(*rest == text) << rest->size() << " of " << text.size() << " bytes";
  EXPECT_TRUE(PollUntil([&] { return IsGone(server); }, std::chrono::seconds(5)));
}

TEST_F(X11Protocol, AStalledRequestorHoldsUpNobodyAndIsDroppedInTime) {
  const std::string text = LargeText();
  pid_t first_server = PutAndFindServer(text);
  X11Reader stalled(Display());
  ASSERT_TRUE(stalled.StartIncrAndStop("STRING"));

  X11Reader reader(Display());
  std::optional<X11Answer> answer = reader.Convert("STRING");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->bytes == text);

  // Another owner ends the first server once its transfers are done; the
  // stalled one must not keep it alive.
  ASSERT_TRUE(RunClipin("next").Exited(0));
  EXPECT_TRUE(PollUntil([&] { return IsGone(first_server); }, std::chrono::seconds(20)));
}

}  // namespace
}  // namespace clipin_test
