// The detached server, on every peer that has one (Xvfb and sway): how it starts, what it
// holds, what it survives, and when it ends.
#include "support/detached_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peer_test.h"
#include "support/proc_info.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr auto kServerChange = std::chrono::seconds(5);

// Both peers for the whole suite, each test run against each.
class DetachedServerTest : public EachPeerTest {
 protected:
  static std::optional<pid_t> WaitForOnlyServer() {
    return clipin_test::WaitForOnlyServer([] { return Peer().FindServers(); });
  }
  static std::string ReadText() {
    RunResult read = Peer().Read();
    EXPECT_TRUE(ExitedWith(read, 0));
    return read.out;
  }
};

TEST_P(DetachedServerTest, EveryKeptByteComesBackUnchanged) {
  ExpectClipinStores(Peer().RunClipin(EveryKeptByte()));
  EXPECT_TRUE(SameBytes(ReadText(), EveryKeptByte()));
}

TEST_P(DetachedServerTest, EmptyInputReplacesEarlierContents) {
  ExpectClipinStores(Peer().RunClipin("earlier text"));
  ASSERT_EQ(ReadText(), "earlier text");
  ExpectClipinStores(RunProcess(Peer().ClipinOptions({}, StdinDevNull{})));
  RunResult read = Peer().Read();
  EXPECT_TRUE(ExitedWith(read, 0)) << "an empty text, not a refusal: ";
  EXPECT_EQ(read.out, "");
}

TEST_P(DetachedServerTest, CommandReadsTheNewText) {
  ExpectClipinStores(Peer().RunClipin("old text"));
  TempDir dir;
  RunResult result = RunProcess(Peer().ClipinOptions(
      {Peer().ReadCommand() + " > '" + dir.File("pasted") + "'"}, StdinBytes{"new text\n"}));
  ExpectClipinStores(result);
  EXPECT_EQ(ReadFile(dir.File("pasted")), "new text\n");
}

TEST_P(DetachedServerTest, SecondRunReplacesTheFirstServer) {
  ExpectSecondRunReplacesTheFirstServer(
      [](const std::string& text) { return Peer().RunClipin(text); },
      [] { return Peer().FindServers(); }, [] { return Peer().Read(); });
}

TEST_P(DetachedServerTest, HoldsOnlyDevNullAndItsConnection) {
  ASSERT_TRUE(ExitedWith(Peer().RunClipin("text\n"), 0));
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  EXPECT_TRUE(IsDetachedWithOnlyItsConnection(*server));
}

// The caller's standard streams are let go first, so that /dev/null finds a descriptor free
// even when the limit leaves none beside them, the connection and the start's report; and a
// system without /dev/null (a bare mount namespace) fails the start rather than leave the
// caller waiting for its output to end. Either way the caller hears within its bound.
TEST_P(DetachedServerTest, LetsTheCallersStreamsGoWithNoDescriptorToSpare) {
  RunOptions stingy = Peer().ClipinOptions({}, StdinBytes{"few descriptors\n"});
  stingy.open_file_limit = 6;
  // A run takes milliseconds: the bound only turns a caller left waiting into a failure.
  stingy.hang_bound = std::chrono::seconds(20);
  RunResult run = RunProcess(stingy);
  ExpectClipinStores(run);
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  EXPECT_TRUE(IsDetachedWithOnlyItsConnection(*server));
  EXPECT_EQ(ReadText(), "few descriptors\n");
}

TEST_P(DetachedServerTest, WithoutDevNullTheStartFailsAndLeavesNoServer) {
  ExpectClipinStores(Peer().RunClipin("earlier text\n"));
  auto earlier = WaitForOnlyServer();
  ASSERT_TRUE(earlier.has_value());
  TempDir empty_dev;
  RunOptions bare = Peer().ClipinOptions({}, StdinBytes{"no /dev/null\n"});
  bare.bind_mounts = {{empty_dev.Path(), "/dev"}};
  bare.hang_bound = std::chrono::seconds(20);
  RunResult run = RunProcess(bare);
  EXPECT_TRUE(ExitedWith(run, 1));
  EXPECT_EQ(run.err,
            "clipin: cannot open the clipboard: cannot start the clipboard server: /dev/null: No "
            "such file or directory\n");
  EXPECT_EQ(Peer().FindServers(), std::vector<pid_t>{*earlier});
  EXPECT_EQ(ReadText(), "earlier text\n");
}

TEST_P(DetachedServerTest, ShrugsOffHangupAndBrokenPipeSignals) {
  ASSERT_TRUE(ExitedWith(Peer().RunClipin("still here\n"), 0));
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  // The terminal it came from may close, and a paste client may leave mid-write.
  ASSERT_EQ(kill(*server, SIGHUP), 0);
  ASSERT_EQ(kill(*server, SIGPIPE), 0);
  EXPECT_EQ(ReadText(), "still here\n");
  EXPECT_FALSE(IsGone(*server));
}

TEST_P(DetachedServerTest, ExitsWhenItsPeerGoesAway) {
  std::optional<ServerPeer> own(ServerPeer::Start(GetParam()));
  ASSERT_TRUE(ExitedWith(own->RunClipin("text\n"), 0));
  std::vector<pid_t> servers = own->FindServers();
  ASSERT_EQ(servers.size(), 1u);
  own.reset();
  std::optional<int> status = ReapWithin(servers.front(), kServerChange);
  ASSERT_TRUE(status.has_value()) << "the server outlived its peer";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
}

// Copies made at once: each run takes the selection, or is replaced by a later one while it
// starts, which is success as any copy may be replaced; an X server that ignores a take (a
// later one came first) is asked again. One server is left, holding one run's text whole.
TEST_P(DetachedServerTest, FiftyCopiesAtOnceAllSucceedAndOneTextStays) {
  constexpr int kRuns = 50;
  std::vector<std::string> texts;
  std::vector<BackgroundProcess> runs;
  for (int i = 0; i < kRuns; ++i) {
    texts.push_back("copy " + std::to_string(i) + ": " + std::string(4000, 'a' + i % 26) + "\n");
    runs.emplace_back(Peer().ClipinOptions({}, StdinBytes{texts.back()}));
  }
  for (BackgroundProcess& run : runs) {
    RunResult result = run.Wait();
    EXPECT_TRUE(ExitedWith(result, 0)) << result;
    EXPECT_EQ(result.err, "");
  }
  ASSERT_TRUE(WaitForOnlyServer().has_value()) << Peer().FindServers().size() << " servers left";
  std::string pasted = ReadText();
  EXPECT_NE(std::find(texts.begin(), texts.end(), pasted), texts.end())
      << "not one run's text whole: " << pasted.substr(0, 40);
}

// libwayland-client is opened for Wayland alone: an X11 run maps it neither in the
// foreground (seen by its command) nor in the server; a Wayland server does.
TEST_P(DetachedServerTest, MapsTheWaylandLibraryOnlyForWayland) {
  RunResult run = RunProcess(Peer().ClipinOptions({"cat /proc/$PPID/maps"}, StdinBytes{"text\n"}));
  ASSERT_TRUE(ExitedWith(run, 0));
  EXPECT_NE(run.out.find("/clipin"), std::string::npos) << "not the foreground's maps";
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  auto maps = ReadFile("/proc/" + std::to_string(*server) + "/maps");
  ASSERT_TRUE(maps.has_value());
  bool wayland = GetParam() == PeerKind::kSway;
  EXPECT_EQ(run.out.find("libwayland-client.so.0") != std::string::npos, wayland) << run.out;
  EXPECT_EQ(maps->find("libwayland-client.so.0") != std::string::npos, wayland) << *maps;
}

// The server's exit must not leave a zombie under a foreground still waiting on its command.
TEST_P(DetachedServerTest, ReplacedServerLeavesNoZombieUnderTheForeground) {
  TempDir dir;
  const std::string gate = dir.File("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // Held open for writing, so the command's cat blocks until we close it, on any path.
  UniqueFd gate_writer(open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(gate_writer.Get(), 0);
  BackgroundProcess first(
      Peer().ClipinOptions({"cat '" + gate + "' >/dev/null"}, StdinBytes{"first\n"}));
  auto first_server = WaitForOnlyServer();
  ASSERT_TRUE(first_server.has_value());

  ASSERT_TRUE(ExitedWith(Peer().RunClipin("second\n"), 0));
  ASSERT_TRUE(PollUntil([&] { return IsGone(*first_server); }, kServerChange));
  ASSERT_FALSE(IsGone(first.Pid())) << "the foreground should still wait for its command";
  for (pid_t pid : ListPids()) {
    auto stat = ReadProcStat(pid);
    if (stat && stat->ppid == first.Pid()) {
      EXPECT_NE(stat->state, 'Z') << "zombie " << pid << " under the foreground";
    }
  }
  gate_writer.Reset();
  EXPECT_TRUE(ExitedWith(first.Wait(), 0));
}

// As when a process limit is reached: without a server to serve it the text cannot be
// offered, and the clipboard must stay with its earlier owner.
TEST_P(DetachedServerTest, ChangesNothingWhenItCannotStart) {
#if !defined(__x86_64__)
  GTEST_SKIP() << "process creation is forbidden by an x86-64 seccomp filter";
#endif
  ExpectClipinStores(Peer().RunClipin("earlier text"));
  TempDir dir;
  RunOptions options = Peer().ClipinOptions({"touch " + dir.File("ran")}, StdinBytes{"new\n"});
  options.no_new_processes = true;
  // LeakSanitizer needs a process of its own for its check at exit.
  options.env["ASAN_OPTIONS"] = "detect_leaks=0";
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err,
            "clipin: cannot open the clipboard: cannot start the clipboard server: "
            "Resource temporarily unavailable\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  EXPECT_EQ(ReadText(), "earlier text");
}

INSTANTIATE_TEST_SUITE_P(Peers, DetachedServerTest,
                         ::testing::Values(PeerKind::kXvfb, PeerKind::kSway),
                         [](const auto& info) { return PeerName(info.param); });

struct ClosedStreamCase {
  PeerKind peer;
  const char* name;
  const char* redirection;
};

void PrintTo(const ClosedStreamCase& c, std::ostream* os) { *os << c.name; }

class ClosedStreamTest : public PeerTest, public ::testing::WithParamInterface<ClosedStreamCase> {
 protected:
  static void SetUpTestSuite() { StartPeers({PeerKind::kXvfb, PeerKind::kSway}); }
  static void TearDownTestSuite() { StopPeers(); }
};

// With standard output or error closed, the peer's socket could take its number, where the
// server puts /dev/null.
TEST_P(ClosedStreamTest, ServesWithAStandardStreamClosed) {
  const ServerPeer& peer = Peer(GetParam().peer);
  RunOptions options = peer.ClipinOptions({}, StdinBytes{"text with a stream closed\n"});
  options.argv = {"/bin/sh", "-c", std::string("exec \"$0\" ") + GetParam().redirection,
                  CLIPIN_BINARY};
  EXPECT_TRUE(ExitedWith(RunProcess(options), 0));
  RunResult read = peer.Read();
  EXPECT_TRUE(ExitedWith(read, 0));
  EXPECT_EQ(read.out, "text with a stream closed\n");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, ClosedStreamTest,
    ::testing::Values(ClosedStreamCase{PeerKind::kXvfb, "Xvfb_output", ">&-"},
                      ClosedStreamCase{PeerKind::kXvfb, "Xvfb_error", "2>&-"},
                      ClosedStreamCase{PeerKind::kXvfb, "Xvfb_both", ">&- 2>&-"},
                      ClosedStreamCase{PeerKind::kSway, "Sway_output", ">&-"},
                      ClosedStreamCase{PeerKind::kSway, "Sway_error", "2>&-"},
                      ClosedStreamCase{PeerKind::kSway, "Sway_both", ">&- 2>&-"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
