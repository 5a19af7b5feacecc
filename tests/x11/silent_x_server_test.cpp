// X servers that stop answering, or refuse: clipin gives up in time, with one line, and
// leaves nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include "peers/x11/x11_reader.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/silent_peer.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// A peer that never answers is given up on at 5 s, one wait's bound; this much more is the
// margin for a loaded machine to start clipin, its server, and to tell us.
constexpr auto kPatience = std::chrono::seconds(5);
constexpr auto kLoadMargin = std::chrono::seconds(4);

struct SilentXCase {
  const char* name;
  SilentPeerMode mode;
  const char* reason;  // after "cannot open the clipboard: the X server at :N "
  bool waits_out_the_bound;
};

void PrintTo(const SilentXCase& c, std::ostream* os) { *os << c.name; }

// Peers of our own in front of this suite's Xvfb; clipin's servers come to this process.
class OwnPeerTest : public XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    // clipin's server, if one were left, would come to us and show up below.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  // clipin processes of ours still running: servers come to their subreaper.
  static std::vector<pid_t> ClipinChildren() {
    static const std::string binary = std::filesystem::canonical(CLIPIN_BINARY).string();
    std::vector<pid_t> found;
    for (pid_t pid : ListPids()) {
      auto stat = ReadProcStat(pid);
      if (!stat || stat->ppid != getpid() || stat->state == 'Z') continue;
      if (ReadLink("/proc/" + std::to_string(pid) + "/exe") == binary) found.push_back(pid);
    }
    return found;
  }
};

class SilentXServerTest : public OwnPeerTest, public ::testing::WithParamInterface<SilentXCase> {};

TEST_P(SilentXServerTest, GivesUpWithOneLineAndChangesNothing) {
  const SilentXCase& c = GetParam();
  BackgroundProcess owner = OwnClipboard("earlier text");
  int number = UnusedDisplayNumber();
  std::string real = X11SocketPath(std::stoi(Display().substr(1)));
  SilentPeer peer(X11SocketPath(number), c.mode, real, "go away, not authorised");
  TempDir dir;
  RunOptions options = ClipinOptions({"touch " + dir.File("ran")}, StdinBytes{"new text\n"});
  options.env["DISPLAY"] = ":" + std::to_string(number);
  auto started = std::chrono::steady_clock::now();
  RunResult result = RunProcess(options);
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_TRUE(ExitedWith(result, 1));
  if (c.waits_out_the_bound) {
    EXPECT_GE(took, kPatience);
    EXPECT_LE(took, kPatience + kLoadMargin);
  }

  EXPECT_EQ(result.err, "clipin: cannot open the clipboard: the X server at :" +
                            std::to_string(number) + " " + c.reason + "\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  EXPECT_EQ(Paste().out, "earlier text");
  EXPECT_TRUE(PollUntil([] { return ClipinChildren().empty(); }, std::chrono::seconds(3)))
      << "a clipin server was left running";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SilentXServerTest,
    ::testing::Values(
        // connect() itself waits: the listen queue is full.
        SilentXCase{"never_accepts", SilentPeerMode::kBacklogFull, "did not answer within 5 s",
                    true},
        SilentXCase{"never_answers", SilentPeerMode::kSilent, "did not answer within 5 s", true},
        SilentXCase{"answers_the_set_up_then_stops", SilentPeerMode::kRelaysSetUp,
                    "did not answer within 5 s", true},
        // The detached server's own wait, for the ownership it asked for.
        SilentXCase{"stops_once_the_server_asks_for_the_clipboard",
                    SilentPeerMode::kRelaysFirstBurst, "did not answer within 5 s", true},
        SilentXCase{"refuses_the_connection", SilentPeerMode::kRefuses,
                    "refused the connection: go away, not authorised", false},
        SilentXCase{"sends_a_set_up_whose_counts_run_past_its_end", SilentPeerMode::kBadSetUp,
                    "sent a set-up reply that does not add up: its formats run past its end",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// An X server that is slow but answers each request within the bound is waited for, however
// many the run waits on, and one whose answers are large is read whole: the run succeeds.
struct RelayCase {
  const char* name;
  SilentPeerMode mode;
};

void PrintTo(const RelayCase& c, std::ostream* os) { *os << c.name; }

class RelayedPeerTest : public OwnPeerTest, public ::testing::WithParamInterface<RelayCase> {};

TEST_P(RelayedPeerTest, IsServedThrough) {
  int number = UnusedDisplayNumber();
  SilentPeer relay(X11SocketPath(number), GetParam().mode,
                   X11SocketPath(std::stoi(Display().substr(1))));
  const std::string text = std::string("through a peer that ") + GetParam().name + "\n";
  RunOptions options = ClipinOptions({}, StdinBytes{text});
  options.env["DISPLAY"] = ":" + std::to_string(number);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0)) << result;
  EXPECT_EQ(result.err, "");
  // The paste goes through the slow peer too, to our server and back: longer than Tk waits.
  X11Reader reader(Display());
  auto answer = reader.Convert("STRING");
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->bytes, text);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, RelayedPeerTest,
    ::testing::Values(
        // A slow ssh link: every request waits two seconds for its answer.
        RelayCase{"is_a_slow_link", SilentPeerMode::kDelays},
        // Every reply 0.8 s after the one before it: the start's atoms together take longer
        // than the start's guard, each well within its bound.
        RelayCase{"answers_each_reply_late", SilentPeerMode::kPacesReplies},
        // A set-up reply of 256 KiB, more than a socket pair's buffer holds at once, still
        // reaches libxcb whole.
        RelayCase{"grows_its_set_up_reply", SilentPeerMode::kGrowsSetUp}),
    [](const auto& info) { return std::string(info.param.name); });

enum class Ending { kTimeout, kInterrupt };

void PrintTo(Ending ending, std::ostream* os) {
  *os << (ending == Ending::kTimeout ? "timeout" : "interrupt");
}

class KilledForegroundTest : public OwnPeerTest, public ::testing::WithParamInterface<Ending> {};

// The foreground ends (timeout's SIGTERM, Ctrl-C's SIGINT) while its server waits for the X
// server's first answers: the server, once they come, finds nobody waiting and takes nothing.
// Both signals go to the foreground's whole process group, which the server is never in: it
// ends of its own accord, so that one in the midst of its take would finish it.
TEST_P(KilledForegroundTest, LeavesTheClipboardAsItWas) {
  BackgroundProcess owner = OwnClipboard("earlier text");
  int number = UnusedDisplayNumber();
  SilentPeer held(X11SocketPath(number), SilentPeerMode::kHoldsAnswers,
                  X11SocketPath(std::stoi(Display().substr(1))));
  RunOptions options = ClipinOptions({}, StdinBytes{"new text\n"});
  options.env["DISPLAY"] = ":" + std::to_string(number);
  if (GetParam() == Ending::kTimeout) {
    options.argv.insert(options.argv.begin(), {"/usr/bin/timeout", "2"});
  } else {
    options.own_process_group = true;
  }
  BackgroundProcess run(std::move(options));
  // The server has started once it is ours (we are its subreaper): beside the foreground, or
  // alone under timeout.
  std::size_t with_server = GetParam() == Ending::kTimeout ? 1 : 2;
  ASSERT_TRUE(
      PollUntil([&] { return ClipinChildren().size() == with_server; }, std::chrono::seconds(10)));
  std::vector<pid_t> children = ClipinChildren();
  auto server =
      std::find_if(children.begin(), children.end(), [&](pid_t pid) { return pid != run.Pid(); });
  ASSERT_NE(server, children.end());
  if (GetParam() == Ending::kInterrupt) {
    ASSERT_EQ(kill(-run.Pid(), SIGINT), 0);
  }
  RunResult ended = run.Wait();
  if (GetParam() == Ending::kTimeout) {
    EXPECT_TRUE(ExitedWith(ended, 124)) << ended;
  } else {
    EXPECT_EQ(ended.signal, SIGINT) << ended;
  }
  EXPECT_EQ(ended.err, "");
  held.Release();
  EXPECT_TRUE(PollUntil([] { return ClipinChildren().empty(); }, kPatience + kLoadMargin))
      << "a clipin server was left running";
  std::optional<int> status = ReapWithin(*server, kLoadMargin);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status)) << DescribeWaitStatus(*status);
  EXPECT_EQ(Paste().out, "earlier text");
}

INSTANTIATE_TEST_SUITE_P(Endings, KilledForegroundTest,
                         ::testing::Values(Ending::kTimeout, Ending::kInterrupt),
                         [](const auto& info) {
                           std::ostringstream name;
                           PrintTo(info.param, &name);
                           return name.str();
                         });

}  // namespace
}  // namespace clipin_test
