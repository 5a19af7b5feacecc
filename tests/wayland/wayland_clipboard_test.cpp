// clipin on a real compositor: what readers get, several at once, and the server's life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_text.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr std::size_t kLargeSize = 32 * 1024 * 1024;

const char* const kTextTypes[] = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "STRING",
                                  "TEXT"};
// The types that promise UTF-8, offered only for a text that is.
bool PromisesUtf8(const std::string& type) {
  return type == "text/plain;charset=utf-8" || type == "UTF8_STRING";
}

class WaylandClipboardTest : public SwayTest {};

TEST_F(WaylandClipboardTest, TkReadsTheTextThroughXwayland) {
  const std::string text = "caf\xC3\xA9 \xE2\x9C\x93 line\nsecond \xE2\x82\xAC\n";
  ExpectClipinStores(RunClipin(text));
  RunResult paste = TkPaste("UTF8_STRING");
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, text));
}

// Through the compositor's bridge, STRING is the Latin-1 text's own bytes.
TEST_F(WaylandClipboardTest, TkReadsALatin1TextAsStringThroughXwayland) {
  ExpectClipinStores(RunClipin(kLatin1Text));
  RunResult paste = TkPaste("STRING");
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, kLatin1Text));
}

struct OfferCase {
  const char* name;
  std::string text;
  std::vector<std::string> types;  // in the order offered
};

void PrintTo(const OfferCase& c, std::ostream* os) { *os << c.name; }

class WaylandOfferTest : public SwayTest, public ::testing::WithParamInterface<OfferCase> {};

TEST_P(WaylandOfferTest, OffersExactlyTheTextTypes) {
  ExpectClipinStores(RunClipin(GetParam().text));
  RunResult types = RunProcess(ReaderOptions({"--types"}));
  ASSERT_TRUE(ExitedWith(types, 0));
  std::vector<std::string> offered;
  std::istringstream lines(types.out);
  for (std::string name; std::getline(lines, name);) offered.push_back(name);
  std::sort(offered.begin(), offered.end());
  std::vector<std::string> wanted = GetParam().types;
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(offered, wanted);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WaylandOfferTest,
    ::testing::Values(
        OfferCase{"ascii", "text\n", {std::begin(kTextTypes), std::end(kTextTypes)}},
        OfferCase{"utf8", EveryKeptByteAsUtf8(), {std::begin(kTextTypes), std::end(kTextTypes)}},
        OfferCase{"latin1", kLatin1Text, {"text/plain", "STRING", "TEXT"}},
        OfferCase{"every_kept_byte", EveryKeptByte(), {"text/plain", "STRING", "TEXT"}},
        // The cut leaves a sequence open at the text's end.
        OfferCase{"utf8_cut_by_ctrl_z", "caf\xc3\x1a", {"text/plain", "STRING", "TEXT"}}),
    [](const auto& info) { return std::string(info.param.name); });

class WaylandTypeTest : public SwayTest, public ::testing::WithParamInterface<const char*> {};

// Each type gives the bytes unchanged: every kept byte where the type makes no claim, and
// every kept byte's value as UTF-8 where it promises UTF-8.
TEST_P(WaylandTypeTest, GivesEveryKeptByteUnchanged) {
  const std::string bytes = PromisesUtf8(GetParam()) ? EveryKeptByteAsUtf8() : EveryKeptByte();
  ExpectClipinStores(RunClipin(bytes));
  RunResult read = Read(GetParam());
  ASSERT_TRUE(ExitedWith(read, 0));
  EXPECT_TRUE(SameBytes(read.out, bytes));
}

INSTANTIATE_TEST_SUITE_P(Types, WaylandTypeTest, ::testing::ValuesIn(kTextTypes),
                         [](const auto& info) { return AsTestName(info.param); });

// One reader that stalls holds up nobody; one that leaves early ends only its own transfer.
TEST_F(WaylandClipboardTest, SeveralReadersAtOnceEachGetTheLargeText) {
  const std::string text = MakeKeptBytes(kLargeSize);
  ExpectClipinStores(RunClipin(text));

  Pipe gate;
  ASSERT_TRUE(MakePipe(gate));
  RunOptions stalling = ReaderOptions({"--stall-after", "1", "text/plain"});
  stalling.stdin_source = StdinFd{gate.read.Get()};
  BackgroundProcess staller(std::move(stalling));
  gate.read.Reset();
  BackgroundProcess leaver(ReaderOptions({"--close-after", "1", "text/plain"}));
  std::vector<BackgroundProcess> readers;
  for (const char* type : {"text/plain", "STRING", "TEXT"}) {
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
  gate.write.Reset();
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

}  // namespace
}  // namespace clipin_test
