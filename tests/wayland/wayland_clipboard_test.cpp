// clipin on a real compositor: what readers get, several at once, and the server's life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/process.h"
#include "support/sway.h"
#include "support/text_cases.h"

namespace clipin_test {
namespace {

constexpr std::size_t kLargeSize = 32 * 1024 * 1024;
constexpr auto kServerChange = std::chrono::seconds(5);

const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                  "TEXT"};

void ExpectClipinStores(const RunResult& result) {
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

class WaylandClipboardTest : public SwayTest {};

TEST_F(WaylandClipboardTest, TkReadsTheTextThroughXwayland) {
  const std::string text = "caf\xC3\xA9 \xE2\x9C\x93 line\nsecond \xE2\x82\xAC\n";
  ExpectClipinStores(RunClipin(text));
  RunResult paste = TkPaste("UTF8_STRING");
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, text));
}

TEST_F(WaylandClipboardTest, OffersExactlyTheTextTypes) {
  ExpectClipinStores(RunClipin("text\n"));
  RunResult types = RunProcess(ReaderOptions({"--types"}));
  ASSERT_TRUE(ExitedWith(types, 0));
  std::vector<std::string> offered;
  std::istringstream lines(types.out);
  for (std::string name; std::getline(lines, name);) offered.push_back(name);
  std::sort(offered.begin(), offered.end());
  std::vector<std::string> wanted(std::begin(kTextTypes), std::end(kTextTypes));
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(offered, wanted);
}

class WaylandTypeTest : public SwayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaylandTypeTest, GivesEveryKeptByteUnchanged) {
  std::string bytes;
  for (int byte = 0x01; byte <= 0xFF; ++byte) {
    if (byte != 0x0D && byte != 0x1A) bytes.push_back(static_cast<char>(byte));
  }
  ExpectClipinStores(RunClipin(bytes));
  RunResult read = Read(GetParam());
  ASSERT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, bytes));
}

INSTANTIATE_TEST_SUITE_P(Types, WaylandTypeTest, ::testing::ValuesIn(kTextTypes),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::replace_if(
                               name.begin(), name.end(), [](char c) { return !std::isalnum(c); },
                               '_');
                           return name;
                         });

TEST_F(WaylandClipboardTest, EmptyInputGivesAnEmptyText) {
  ExpectClipinStores(RunClipin("earlier\n"));
  ExpectClipinStores(RunProcess(ClipinOptions({}, StdinDevNull{})));
  RunResult read = Read();
  ASSERT_TRUE(ExitedWith(read, 0));
  EXPECT_EQ(read.out, "");
}

TEST_F(WaylandClipboardTest, CommandReadsTheNewText) {
  TempDir dir;
  const std::string pasted = dir.File("pasted");
  RunOptions options = ClipinOptions(
      {std::string(WAYLAND_READER_BINARY) + " text/plain > '" + pasted + "'"}, StdinBytes{"new\n"});
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  EXPECT_EQ(ReadFile(pasted), "new\n");
}

// One reader that stalls holds up nobody; one that leaves early ends only its own transfer.
TEST_F(WaylandClipboardTest, SeveralReadersAtOnceEachGetTheLargeText) {
  const std::string text = MakeKeptBytes(kLargeSize);
  ExpectClipinStores(RunClipin(text));

  int gate[2];
  ASSERT_EQ(pipe2(gate, O_CLOEXEC), 0);
  UniqueFd gate_read(gate[0]), gate_write(gate[1]);
  RunOptions stalling = ReaderOptions({"--stall-after", "1", "text/plain"});
  stalling.stdin_source = StdinFd{gate_read.Get()};
  BackgroundProcess staller(std::move(stalling));
  gate_read.Reset();
  BackgroundProcess leaver(ReaderOptions({"--close-after", "1", "text/plain"}));
  std::vector<BackgroundProcess> readers;
  for (const char* type : {"text/plain;charset=utf-8", "UTF8_STRING", "STRING"}) {
    readers.emplace_back(ReaderOptions({type}));
  }

  for (BackgroundProcess& reader : readers) {
    RunResult read = reader.Wait();
    ASSERT_TRUE(ExitedWith(read, 0));
    EXPECT_TRUE(SameBytes(read.out, text));
  }
  RunResult left = leaver.Wait();
  EXPECT_TRUE(ExitedWith(left, 0));
  EXPECT_EQ(left.out, text.substr(0, 1));
  gate_write.Reset();
  RunResult stalled = staller.Wait();
  ASSERT_TRUE(ExitedWith(stalled, 0));
  EXPECT_TRUE(SameBytes(stalled.out, text));
  EXPECT_EQ(FindServers().size(), 1u) << "the server did not survive its readers";
}

// Into a pipe the server hands the text's pages, into anything else it writes them: both
// ways give every byte, over many rounds of a full pipe or socket.
class WaylandDescriptorTest : public SwayTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(WaylandDescriptorTest, GivesTheLargeTextWhole) {
  const std::string text = MakeKeptBytes(kLargeSize / 4 + 4097);
  ExpectClipinStores(RunClipin(text));
  RunResult read = RunProcess(ReaderOptions({"--into", GetParam(), "text/plain"}));
  ASSERT_TRUE(ExitedWith(read, 0)) << read.err;
  EXPECT_TRUE(SameBytes(read.out, text));
}

INSTANTIATE_TEST_SUITE_P(Descriptors, WaylandDescriptorTest,
                         ::testing::Values("pipe", "socket", "file"),
                         [](const auto& info) { return std::string(info.param); });

class WaylandServerTest : public SwayTest {
 protected:
  static std::optional<pid_t> WaitForOnlyServer() {
    return clipin_test::WaitForOnlyServer(FindServers);
  }
};

TEST_F(WaylandServerTest, SecondRunReplacesTheFirstServer) {
  ExpectSecondRunReplacesTheFirstServer([](const std::string& text) { return RunClipin(text); },
                                        FindServers, [] { return Read(); });
}

TEST_F(WaylandServerTest, ServerHoldsOnlyDevNullAndItsConnection) {
  ASSERT_TRUE(ExitedWith(RunClipin("text\n"), 0));
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  EXPECT_TRUE(IsDetachedWithOnlyItsConnection(*server));
}

// The other side of the X11 suite's check: the same look at the maps sees the library here.
TEST_F(WaylandServerTest, MapsTheWaylandLibrary) {
  ASSERT_TRUE(ExitedWith(RunClipin("text\n"), 0));
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  auto maps = ReadFile("/proc/" + std::to_string(*server) + "/maps");
  ASSERT_TRUE(maps.has_value());
  EXPECT_NE(maps->find("libwayland-client.so.0"), std::string::npos) << *maps;
}

TEST_F(WaylandServerTest, ExitsWhenItsCompositorGoesAway) {
  std::optional<Sway> own(Sway::Start());
  RunOptions options = ClipinOptions({}, StdinBytes{"text\n"});
  options.env["WAYLAND_DISPLAY"] = own->WaylandDisplay();
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::vector<pid_t> servers = FindServersOn(*own);
  ASSERT_EQ(servers.size(), 1u);
  own.reset();
  EXPECT_TRUE(PollUntil([&] { return IsGone(servers.front()); }, kServerChange))
      << "the server outlived its compositor";
}

}  // namespace
}  // namespace clipin_test
