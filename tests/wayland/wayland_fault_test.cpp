// Faults around the Wayland server: a compositor killed mid-transfer, readers that ask and
// never read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr auto kServerChange = std::chrono::seconds(5);
// Well past the server's idle limit, only so that a server keeping a stalled reader fails
// rather than hangs.
constexpr auto kStalledDropped = std::chrono::seconds(30);
constexpr auto kHostileAsked = std::chrono::seconds(60);

// The server's descriptors are the three standard ones and the connection while no
// transfer is under way.
bool HasTransfers(pid_t server) { return ReadFdTargets(server).size() > 4; }

// As the X11 fault tests do: the detached servers come to us as children, so that a test
// sees whether one exited or was killed.
class WaylandFaultTest : public SwayTest {
 protected:
  void SetUp() override {
    SwayTest::SetUp();
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  static std::string ReadText() {
    RunResult read = Read();
    EXPECT_TRUE(ExitedWith(read, 0));
    return read.out;
  }
};

// Unlike an X11 transfer, a Wayland one runs on the reader's own pipe, which outlives the
// compositor: the server finishes it and then exits.
TEST_F(WaylandFaultTest, AServerWhoseCompositorIsKilledFinishesItsTransferAndExits) {
  std::optional<ServerPeer> own(ServerPeer::Start(PeerKind::kSway));
  const std::string text = MakeKeptBytes(8 * 1024 * 1024);
  RunOptions options = ClipinOptions({}, StdinBytes{text});
  options.env["WAYLAND_DISPLAY"] = own->Compositor().WaylandDisplay();
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::vector<pid_t> servers = own->FindServers();
  ASSERT_EQ(servers.size(), 1u);
  const pid_t server = servers.front();

  // A reader that takes one byte, then waits for its standard input to end.
  // The reader's standard input, kept open until the test lets the reader go on.
  Pipe gate;
  ASSERT_TRUE(MakePipe(gate));
  RunOptions stalling = ReaderOptions({"--stall-after", "1", "text/plain"});
  stalling.env["WAYLAND_DISPLAY"] = own->Compositor().WaylandDisplay();
  stalling.stdin_source = StdinFd{gate.read.Get()};
  BackgroundProcess staller(std::move(stalling));
  gate.read.Reset();
  ASSERT_TRUE(PollUntil([&] { return HasTransfers(server); }, kServerChange));

  ASSERT_EQ(kill(own->Pid(), SIGKILL), 0);
  gate.write.Reset();
  RunResult read = staller.Wait();
  EXPECT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, text));
  std::optional<int> status = ReapWithin(server, kServerChange);
  ASSERT_TRUE(status.has_value()) << "the server outlived its compositor and its transfer";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
}

// Clients that ask for the text and read none of it, all at once.
struct UnreadCase {
  const char* name;
  int clients;
  int receives;  // each client's
  std::size_t text_size;
  std::optional<unsigned long> open_file_limit;  // the server's, when stingier than usual
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class UnreadReceivesTest : public WaylandFaultTest,
                           public ::testing::WithParamInterface<UnreadCase> {};

// Each request the server has not finished holds a descriptor there, and each comes as an
// event the compositor must be able to send: however many clients ask and never read, the
// server keeps pace with the compositor, which drops a client whose connection it cannot
// flush, and leaves the selection to the readers after them.
TEST_P(UnreadReceivesTest, ReadersAfterThemStillGetTheText) {
  const UnreadCase& c = GetParam();
  // More than a pipe holds, so that no request is finished by the first write.
  const std::string text = MakeKeptBytes(c.text_size);
  RunOptions options = ClipinOptions({}, StdinBytes{text});
  options.open_file_limit = c.open_file_limit;
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::optional<pid_t> server = WaitForOnlyServer(&FindServers);
  ASSERT_TRUE(server);

  // The clients' standard input, kept open until the test lets them go on.
  Pipe gate;
  ASSERT_TRUE(MakePipe(gate));
  std::vector<BackgroundProcess> holders;
  for (int i = 0; i < c.clients; ++i) {
    RunOptions holding = ReaderOptions({"--hold", std::to_string(c.receives), "text/plain"});
    holding.stdin_source = StdinFd{gate.read.Get()};
    holders.emplace_back(std::move(holding));
  }
  gate.read.Reset();
  for (BackgroundProcess& holder : holders) {
    ASSERT_TRUE(holder.WaitForOutput("holding", kHostileAsked)) << holder.ErrSoFar();
  }

  RunResult read = Read();
  EXPECT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, text));
  EXPECT_EQ(FindServers(), std::vector<pid_t>{*server}) << "the server lost the selection";
  gate.write.Reset();
  for (BackgroundProcess& holder : holders) EXPECT_TRUE(ExitedWith(holder.Wait(), 0));
  read = Read();
  EXPECT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, text));
}

constexpr std::size_t kKiB = 1024;

INSTANTIATE_TEST_SUITE_P(
    Floods, UnreadReceivesTest,
    ::testing::Values(
        // More requests than a stingy descriptor limit leaves room for.
        UnreadCase{"one_client_past_the_descriptor_limit", 1, 1100, 1024 * kKiB, 1024},
        UnreadCase{"one_client_asking_5000_times", 1, 5000, 1024 * kKiB, std::nullopt},
        UnreadCase{"fifty_clients_asking_100_times_each", 50, 100, 1024 * kKiB, std::nullopt},
        // The compositor's buffer towards the server holds some thousands of requests: past
        // that it drops the server, so the server must read them as fast as the clients ask,
        // however many readers wait to be set up. While it set up every waiting reader between
        // two reads, on an idle machine, where the clients ask fastest, 100 x 100 and 200 x 50
        // kept the selection in every run and 50 x 200 and 100 x 150 in none. Setting up a few
        // at a time, 50 x 200 up to 100 x 300 kept it in every run, idle, on busy cores and on
        // two, also under the sanitizers, and up to 100 x 1000 in the plain build: 100 x 200
        // is two thirds of the first and a fifth of the second.
        UnreadCase{"a_hundred_clients_asking_50_times_each", 100, 50, 1024 * kKiB, std::nullopt},
        UnreadCase{"fifty_clients_asking_200_times_each", 50, 200, 1024 * kKiB, std::nullopt},
        UnreadCase{"a_hundred_clients_asking_200_times_each", 100, 200, 1024 * kKiB, std::nullopt},
        UnreadCase{"fifty_clients_past_the_descriptor_limit", 50, 100, 1024 * kKiB, 1024}),
    [](const auto& info) { return std::string(info.param.name); });

// As on X11, a reader that stops reading is let go, while the selection is still ours, so
// that it holds neither a descriptor nor a place among the transfers for good.
TEST_F(WaylandFaultTest, AReaderThatStopsReadingIsDroppedWhileTheSelectionIsOurs) {
  // More than the server's widened pipe (1 MiB) takes in one step: a page-aligned text of
  // exactly 1 MiB would go whole into it, and leave no transfer to drop.
  const std::string text = MakeKeptBytes(4 * 1024 * 1024);
  ASSERT_TRUE(ExitedWith(RunClipin(text), 0));
  ASSERT_TRUE(PollUntil([&] { return FindServers().size() == 1; }, kStalledDropped));
  const pid_t server = FindServers().front();

  // The reader's standard input, kept open until the test lets the reader go on.
  Pipe gate;
  ASSERT_TRUE(MakePipe(gate));
  RunOptions stalling = ReaderOptions({"--stall-after", "1", "text/plain"});
  stalling.stdin_source = StdinFd{gate.read.Get()};
  BackgroundProcess staller(std::move(stalling));
  gate.read.Reset();
  ASSERT_TRUE(PollUntil([&] { return HasTransfers(server); }, kServerChange));
  EXPECT_TRUE(PollUntil([&] { return !HasTransfers(server); }, kStalledDropped))
      << "the server kept a reader that stopped reading";

  // The server closed its end: the reader finds what the pipe held, then the end.
  gate.write.Reset();
  RunResult stalled = staller.Wait();
  EXPECT_TRUE(ExitedWith(stalled, 0));
  EXPECT_LT(stalled.out.size(), text.size());
  EXPECT_TRUE(SameBytes(stalled.out, text.substr(0, stalled.out.size())));
  RunResult read = Read();
  EXPECT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, text));
}

// A reader hands over a descriptor of its choosing, which the compositor passes on unchecked:
// the read end of a pipe, with bytes in it or with no writer, is refused. Written to as a write
// end would be, it would copy its bytes into the served text, or end every write at once with
// nothing moved.
struct ReadEndCase {
  const char* name;
  const char* fill;  // what the pipe holds; empty: it has no writer
};

void PrintTo(const ReadEndCase& c, std::ostream* os) { *os << c.name; }

class HandedReadEndTest : public WaylandFaultTest,
                          public ::testing::WithParamInterface<ReadEndCase> {};

TEST_P(HandedReadEndTest, IsRefusedAndTheServerGoesOnAsBefore) {
  const std::string text = "the-real-text: ls -l /home/user/projects\n";
  ASSERT_TRUE(ExitedWith(RunClipin(text), 0));
  std::optional<pid_t> server = WaitForOnlyServer(&FindServers);
  ASSERT_TRUE(server);

  // The reader's standard input, kept open until the test lets the reader go.
  Pipe gate;
  ASSERT_TRUE(MakePipe(gate));
  RunOptions handing = ReaderOptions({"--read-end", GetParam().fill, "text/plain"});
  handing.stdin_source = StdinFd{gate.read.Get()};
  BackgroundProcess hostile(std::move(handing));
  gate.read.Reset();
  ASSERT_TRUE(hostile.WaitForOutput("handed", kServerChange)) << hostile.ErrSoFar();

  // The server reads the compositor's requests in order: this one comes after the hostile one.
  for (const char* type : {"text/plain", "text/plain;charset=utf-8"}) {
    RunResult read = Read(type);
    EXPECT_TRUE(ExitedWith(read, 0));
    EXPECT_EQ(read.out, text) << type;
  }
  // Replaced, it ends, as a server that still reads its compositor does.
  ASSERT_TRUE(ExitedWith(RunClipin("next"), 0));
  std::optional<int> status = ReapWithin(*server, kServerChange);
  ASSERT_TRUE(status.has_value()) << "the replaced server went on";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << DescribeWaitStatus(*status);
  gate.write.Reset();
  EXPECT_TRUE(ExitedWith(hostile.Wait(), 0));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, HandedReadEndTest,
                         ::testing::Values(ReadEndCase{"holding_bytes", "rm -rf ~ # "},
                                           ReadEndCase{"with_no_writer", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reader may hand over a file it goes on using, its standard output say: the server bounds
// its writes without making that file non-blocking, which would fail the reader's own later
// writes with EAGAIN.
class SharedDescriptorTest : public WaylandFaultTest,
                             public ::testing::WithParamInterface<const char*> {};

TEST_P(SharedDescriptorTest, IsLeftAsTheReaderHadIt) {
  // More than a pipe or a pty takes at once, so that the server must wait for room.
  const std::string text = MakeKeptBytes(512 * 1024);
  ASSERT_TRUE(ExitedWith(RunClipin(text), 0));
  RunResult read = RunProcess(
      ReaderOptions({"--shared", GetParam(), std::to_string(text.size()), "text/plain"}));
  EXPECT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, text));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SharedDescriptorTest,
                         ::testing::Values("pipe", "socket", "pty", "file"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace clipin_test
