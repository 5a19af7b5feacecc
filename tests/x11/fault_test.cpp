// Faults around the tool: an X server killed mid-transfer, a crowd of readers, a long series
// of runs, an interrupted command, closed standard streams.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <latch>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "peers/x11/x11_reader.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

using namespace std::chrono_literals;

constexpr auto kServerChange = std::chrono::seconds(5);
constexpr std::size_t kMiB = 1024 * 1024;

// The detached servers clipin starts are orphans; as their subreaper this process gets them
// as children, so a test sees how each one ended: by exiting, or killed (and maybe dumping
// core), which /proc alone cannot tell once the process is gone.
class FaultTest : public XvfbTest {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  static std::string PastedText() {
    RunResult paste = Paste();
    EXPECT_TRUE(ExitedWith(paste, 0));
    return paste.out;
  }
};

TEST_F(FaultTest, AServerWhoseXServerIsKilledMidTransferExitsAtOnce) {
  std::optional<ServerPeer> own(ServerPeer::Start(PeerKind::kXvfb));
  RunOptions options = ClipinOptions({}, StdinBytes{MakeKeptBytes(8 * kMiB)});
  options.env["DISPLAY"] = own->XServer().Display();
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::vector<pid_t> servers = own->FindServers();
  ASSERT_EQ(servers.size(), 1u);
  auto stat = ReadProcStat(servers.front());
  ASSERT_TRUE(stat && stat->ppid == getpid()) << "the server did not come to its subreaper";

  X11Reader stalled(own->XServer().Display());
  ASSERT_TRUE(stalled.StartIncrAndStop("STRING"));
  ASSERT_EQ(kill(own->Pid(), SIGKILL), 0);
  std::optional<int> status = ReapWithin(servers.front(), kServerChange);
  ASSERT_TRUE(status.has_value()) << "the server outlived its X server";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
}

TEST_F(FaultTest, SixteenReadersAtOnceAllGetTheWholeLargeText) {
  const std::string text = MakeKeptBytes(64 * kMiB);
  ASSERT_TRUE(ExitedWith(RunClipin(text), 0));
  constexpr int kReaders = 16;
  // Connected one after another: libXau keeps the authority file's name in
  // a static buffer that concurrent connects race on.
  std::vector<std::unique_ptr<X11Reader>> connections;
  connections.reserve(kReaders);
  for (int i = 0; i < kReaders; ++i) connections.push_back(std::make_unique<X11Reader>(Display()));
  std::vector<std::string> problems(kReaders);
  std::latch started(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] {
      // All started before any asks, so that the transfers overlap.
      started.arrive_and_wait();
      std::optional<X11Answer> answer = connections[i]->Convert("STRING");
      if (!answer) {
        problems[i] = "no answer";
      } else if (auto same = SameBytes(answer->bytes, text); !same) {
        problems[i] = same.message();
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  for (int i = 0; i < kReaders; ++i) EXPECT_EQ(problems[i], "") << "reader " << i;
}

TEST_F(FaultTest, FiveHundredRunsLeaveOneServerAndTheCommandOnlyTheStandardDescriptors) {
  constexpr int kRuns = 500;
  int clean_exits = 0;
  std::string unclean;
  // Between runs our only other child is the suite's Xvfb, which lives on.
  auto reap_servers = [&] {
    int status = 0;
    for (pid_t pid; (pid = waitpid(-1, &status, WNOHANG)) > 0;) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        ++clean_exits;
      } else {
        unclean += std::to_string(pid) + ": " + DescribeWaitStatus(status) + "\n";
      }
    }
  };
  for (int run = 0; run < kRuns; ++run) {
    // ls lists the shell's table from outside it, so its own directory fd does not show.
    RunResult result = RunClipin({"ls /proc/$$/fd"}, StdinBytes{"run " + std::to_string(run)});
    ASSERT_TRUE(ExitedWith(result, 0)) << "run " << run;
    ASSERT_EQ(result.out, "0\n1\n2\n") << "run " << run;
    reap_servers();
  }
  EXPECT_TRUE(PollUntil(
      [&] {
        reap_servers();
        return clean_exits >= kRuns - 1;
      },
      kServerChange))
      << clean_exits << " of the " << kRuns - 1 << " replaced servers exited";
  EXPECT_EQ(unclean, "") << "servers that did not exit cleanly";
  EXPECT_EQ(FindServers().size(), 1u);
  EXPECT_EQ(PastedText(), "run " + std::to_string(kRuns - 1));
}

// As when the user's process limit is reached, at each process clipin would start: the
// limit counts threads, the intermediate child and the server alike. With 1, nothing can be
// started; with 2, the intermediate child at most, and never the server. Without a server
// the text cannot be offered, so the earlier owner keeps the clipboard and no command runs.
TEST_F(FaultTest, AProcessLimitReachedAtAnyStepLeavesTheEarlierClipboard) {
  // The limit binds only another user than root, and running as one takes root.
  if (geteuid() != 0) GTEST_SKIP() << "running the tool as another user needs root";
  ASSERT_TRUE(ExitedWith(RunClipin("earlier text"), 0));
  TempDir dir;
  for (unsigned long limit : {1UL, 2UL}) {
    SCOPED_TRACE("process limit " + std::to_string(limit));
    RunOptions options = ClipinOptions({"touch " + dir.File("ran")}, StdinBytes{"new\n"});
    options.user = SpareUser();
    options.process_limit = limit;
    // LeakSanitizer's check at exit needs a thread of its own.
    options.env["ASAN_OPTIONS"] = "detect_leaks=0";
    RunResult result = RunProcess(options);
    EXPECT_TRUE(ExitedWith(result, 1));
    EXPECT_TRUE(result.err.starts_with("clipin: cannot open the clipboard: ")) << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    if (limit == 2) {
      EXPECT_EQ(result.err,
                "clipin: cannot open the clipboard: cannot start the clipboard server: "
                "Resource temporarily unavailable\n");
    }
    EXPECT_FALSE(FileExists(dir.File("ran")));
    EXPECT_EQ(PastedText(), "earlier text");
  }
}

// The child of `parent` running `name`, once there is one.
std::optional<pid_t> FindChildNamed(pid_t parent, const std::string& name) {
  for (pid_t pid : ListPids()) {
    auto stat = ReadProcStat(pid);
    if (stat && stat->ppid == parent && stat->state != 'Z' &&
        ReadFile("/proc/" + std::to_string(pid) + "/comm") == name + "\n") {
      return pid;
    }
  }
  return std::nullopt;
}

// The calling shell stops its loop only when its foreground program dies of the interrupt.
TEST_F(FaultTest, ACommandInterruptedFromTheTerminalEndsClipinAlikeAndLeavesTheText) {
  RunOptions options = ClipinOptions({"exec sleep 60"}, StdinBytes{"interrupted\n"});
  options.own_process_group = true;
  options.hang_bound = std::chrono::seconds(30);
  BackgroundProcess clipin(std::move(options));
  // A signal that comes before the command has started could be lost in its shell.
  ASSERT_TRUE(PollUntil([&] { return FindChildNamed(clipin.Pid(), "sleep").has_value(); },
                        std::chrono::seconds(20)))
      << clipin.ErrSoFar();
  // As Ctrl-C at a terminal: the whole foreground group gets it.
  ASSERT_EQ(kill(-clipin.Pid(), SIGINT), 0);
  RunResult result = clipin.Wait();
  EXPECT_FALSE(result.hung);
  EXPECT_EQ(result.signal, SIGINT) << result;
  EXPECT_EQ(PastedText(), "interrupted\n");
}

// Children of a process that ignores SIGCHLD are reaped by the system at once, so that
// nobody can wait for them; a caller's setting must not keep clipin from waiting for its
// command.
TEST_F(FaultTest, ACallerIgnoringChildSignalsStillHasTheCommandWaitedFor) {
  TempDir dir;
  RunOptions options = ClipinOptions({"sleep 0.2; touch " + dir.File("ran")}, StdinBytes{"text"});
  options.ignored_signals = {SIGCHLD};
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(FileExists(dir.File("ran"))) << "clipin returned before its command ended";
  EXPECT_EQ(PastedText(), "text");
}

// What keeps the X server from answering the background server while a MULTIPLE is in flight.
enum class Stall {
  kStopped,  // the X server itself, stopped with SIGSTOP
  kGrabbed,  // an ordinary client holding a server grab, as screenshot tools do
};

struct StallCase {
  const char* name;
  Stall stall;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

// Longer than the server's 5 s bound on each reply it awaits, by 2 s: the bound runs out
// within the stall even if the server sends its question a second after the stall began.
constexpr auto kStall = 7s;

class StalledXServerTest : public FaultTest, public ::testing::WithParamInterface<StallCase> {};

// A slow X server is not a gone one: the MULTIPLE whose questions it left unanswered may be
// refused, but the selection and the text stay.
TEST_P(StalledXServerTest, TheServerKeepsTheTextThroughTheStall) {
  std::optional<ServerPeer> own(ServerPeer::Start(PeerKind::kXvfb));
  const std::string text = MakeKeptBytes(1000);
  RunOptions options = ClipinOptions({}, StdinBytes{text});
  options.env["DISPLAY"] = own->XServer().Display();
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::vector<pid_t> servers = own->FindServers();
  ASSERT_EQ(servers.size(), 1u);

  X11Reader requestor(own->XServer().Display());
  // The stall plus a reply's bound: the answer comes once the X server moves again.
  requestor.SetAnswerLimit(kStall + kServerChange);
  xcb_connection_t* c = requestor.Connection();
  requestor.AskMultiple({requestor.Atom("STRING"), requestor.Atom("CLIPIN_PART_0"),
                         requestor.Atom("TARGETS"), requestor.Atom("CLIPIN_PART_1")});
  // The grab comes right behind the request, so the server's first question about the list
  // waits behind it, whichever stall follows: the MULTIPLE is in flight.
  xcb_grab_server(c);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (GetParam().stall == Stall::kStopped) {
    ASSERT_EQ(kill(own->Pid(), SIGSTOP), 0);
    xcb_ungrab_server(c);
    xcb_flush(c);
    std::this_thread::sleep_for(kStall);
    ASSERT_EQ(kill(own->Pid(), SIGCONT), 0);
  } else {
    std::this_thread::sleep_for(kStall);
    xcb_ungrab_server(c);
    xcb_flush(c);
  }

  EXPECT_TRUE(requestor.ReadMultipleAnswer()) << "the MULTIPLE was never answered";
  X11Reader reader(own->XServer().Display());
  std::optional<X11Answer> pasted = reader.Convert("STRING");
  EXPECT_TRUE(pasted && SameBytes(pasted->bytes, text)) << "the text did not outlast the stall";
  EXPECT_EQ(own->FindServers(), servers) << "the server did not outlast the stall";
}

INSTANTIATE_TEST_SUITE_P(Stalls, StalledXServerTest,
                         ::testing::Values(StallCase{"x_server_stopped", Stall::kStopped},
                                           StallCase{"server_grabbed_by_a_client",
                                                     Stall::kGrabbed}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
