// clipin.exe's clipboard under Wine: the text rules, both sides of the bridge, the busy clipboard.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"
#include "support/waiting.h"
#include "wine/wine_session.h"

namespace clipin_test {
namespace {

// Wine's desktop takes the X selection a moment after the Windows clipboard
// changes; a desktop that has not caught up by then never will.
constexpr auto kBridgeDelay = std::chrono::seconds(10);
// clipin waits about a second for a busy clipboard.
constexpr auto kBriefHold = "500";
constexpr auto kLongHold = "3000";

std::set<std::string> Lines(const std::string& text) {
  std::set<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.insert(line);
  return lines;
}

class WineClipboardTest : public WineTest {
 protected:
  // What Tk reads once the bridge shows `wanted`, or the last thing it read.
  static RunResult TkPasteOnceItShows(const std::string& target, const std::string& wanted) {
    RunResult paste;
    PollUntil(
        [&] {
          paste = Session().TkPaste(target);
          return paste.Exited(0) && paste.out == wanted;
        },
        kBridgeDelay);
    return paste;
  }

  static void Fill() {
    RunResult filled = Probe({"fill"});
    ASSERT_TRUE(ExitedWith(filled, 0));
    ASSERT_EQ(filled.out, "filled\n");
  }
};

class WineTextRulesTest : public WineClipboardTest,
                          public ::testing::WithParamInterface<TextCase> {};

TEST_P(WineTextRulesTest, BothSidesReadTheInputAfterTheRules) {
  ExpectClipinStores(RunClipin(GetParam().input), GetParam().input);
  RunResult windows = Probe({"read"});
  ASSERT_TRUE(ExitedWith(windows, 0));
  EXPECT_TRUE(SameBytes(windows.out, GetParam().expected)) << "CF_TEXT";
  // Bytes above 0x7F reach the X side through the ANSI code page, as any Unicode reader of
  // CF_TEXT sees them: only CF_TEXT itself holds them unchanged.
  const std::string& expected = GetParam().expected;
  if (std::any_of(expected.begin(), expected.end(), [](char c) { return c & 0x80; })) return;
  RunResult x11 = TkPasteOnceItShows("UTF8_STRING", GetParam().expected);
  ASSERT_TRUE(ExitedWith(x11, 0));
  EXPECT_TRUE(SameBytes(x11.out, GetParam().expected)) << "the X side, through Wine";
}

INSTANTIATE_TEST_SUITE_P(Rules, WineTextRulesTest, ::testing::ValuesIn(CaptureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class WineTextTest : public WineClipboardTest {
 protected:
  // Standard input redirected from a file of `bytes`, whose block is made at its size.
  static RunResult RunClipinOnFile(const std::string& bytes) {
    TempDir dir;
    const std::string path = dir.File("input");
    {
      std::ofstream file(path, std::ios::binary);
      file << bytes;
    }
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    return RunClipin({}, StdinFd{file.Get()});
  }

  // Standard input of `total` bytes of `line` over and over, for the largest texts: these
  // runs take about 30 s and 45 s on an idle machine, and ten times that on a busy one with
  // two cores is still within the bound.
  static RunResult RunClipinOnRepeat(std::vector<std::string> args, const std::string& line,
                                     std::uint64_t total) {
    std::vector<std::string> command = {Session().ClipinExe()};
    command.insert(command.end(), args.begin(), args.end());
    RunOptions options = Session().WineOptions(std::move(command), StdinRepeat{line, total});
    options.hang_bound = std::chrono::minutes(8);
    return RunProcess(options);
  }
};

// No code page touches the bytes on their way to CF_TEXT, piped or from a
// file: only a console's text is converted.
TEST_F(WineTextTest, EveryKeptByteComesBackAsCfText) {
  const std::string bytes = EveryKeptByte();
  ExpectClipinStores(RunClipin(bytes));
  RunResult windows = Probe({"read"});
  ASSERT_TRUE(ExitedWith(windows, 0));
  EXPECT_TRUE(SameBytes(windows.out, bytes)) << "piped";

  ExpectClipinStores(RunClipinOnFile(bytes + "\r\n" + bytes));
  windows = Probe({"read"});
  ASSERT_TRUE(ExitedWith(windows, 0));
  EXPECT_TRUE(SameBytes(windows.out, bytes + "\n" + bytes)) << "from a file";
}

// Many reads into one block, and one large global block.
TEST_F(WineTextTest, LargeTextArrivesWhole) {
  const std::string line = "a line of a large text, ended the Windows way\r\n";
  constexpr std::size_t kLines = 400'000;  // about 18 MiB
  std::string expected;
  for (std::size_t i = 0; i < kLines; ++i) expected += line.substr(0, line.size() - 2) + "\n";
  ExpectClipinStores(RunClipin({}, StdinRepeat{line, line.size() * kLines}));
  RunResult windows = Probe({"read"});
  ASSERT_TRUE(ExitedWith(windows, 0));
  EXPECT_TRUE(SameBytes(windows.out, expected));
}

// The length and FNV-1a hash, as clip_probe's digest prints them, of the text
// the rules keep from `total` bytes of `line` over and over: reckoned as it
// goes, since the text itself would take another GiB of this process.
std::string DigestOfRepeat(const std::string& line, std::uint64_t total) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  std::uint64_t length = 0;
  for (std::uint64_t at = 0; at < total; ++at) {
    unsigned char byte = line[at % line.size()];
    if (byte == '\r') continue;
    hash = (hash ^ byte) * 0x100000001b3u;
    ++length;
  }
  char digest[64];
  std::snprintf(digest, sizeof digest, "%llu %016llx\n", static_cast<unsigned long long>(length),
                static_cast<unsigned long long>(hash));
  return digest;
}

// The text is read into the block the clipboard takes, which a large piped
// text reaches in one move, to the largest block the address space has room
// for: 4 GiB of it under Wine, clipin.exe being large-address-aware. 768 MiB
// is past what a 2 GiB process can have in one block here (576 MiB; 552 MiB
// fitted when the block grew by doubling, 509.5 MiB when the text was copied
// into a second block). A text of 2 GiB or more is larger than any block can
// be, whatever the address space; clipin gives up at about 1.8 GiB here.
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kLargestText = 768 * kMiB;
constexpr std::uint64_t kTooLarge = 2049 * kMiB;
const std::string kLargeLine = "a line of the largest text\r\n";

TEST_F(WineTextTest, LargestTextArrivesWhole) {
  ExpectClipinStores(RunClipinOnRepeat({}, kLargeLine, kLargestText));
  RunResult windows = Probe({"digest"});
  ASSERT_TRUE(ExitedWith(windows, 0));
  EXPECT_EQ(windows.out, DigestOfRepeat(kLargeLine, kLargestText)) << "CF_TEXT, read back whole";
}

TEST_F(WineTextTest, TooLargeTextFailsAndChangesNothing) {
  Fill();
  // Line feeds alone, so that every byte is kept.
  RunResult result = RunClipinOnRepeat({"echo ran"}, "a line of too large a text\n", kTooLarge);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err.rfind("clipin: out of memory", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(result.out, "") << "the command ran after a failure";
  EXPECT_EQ(Probe({"read"}).out, "earlier text");
}

class WineReplaceTest : public WineClipboardTest,
                        public ::testing::WithParamInterface<const char*> {};

// CF_TEXT alone is placed; the system makes the other text formats from it.
TEST_P(WineReplaceTest, EverythingEarlierIsGone) {
  Fill();
  ASSERT_EQ(Lines(Probe({"formats"}).out).count("clipin test format"), 1u);
  const std::string text = GetParam();

  ExpectClipinStores(RunClipin(text));
  RunResult formats = Probe({"formats"});
  ASSERT_TRUE(ExitedWith(formats, 0));
  const std::set<std::string> text_formats = {"CF_TEXT", "CF_OEMTEXT", "CF_UNICODETEXT",
                                              "CF_LOCALE"};
  std::set<std::string> present = Lines(formats.out);
  EXPECT_EQ(present.count("CF_TEXT"), 1u) << formats.out;
  EXPECT_TRUE(
      std::includes(text_formats.begin(), text_formats.end(), present.begin(), present.end()))
      << "formats beside the text's own:\n"
      << formats.out;
  EXPECT_EQ(Probe({"read"}).out, text);
  EXPECT_EQ(Probe({"read", "unicode"}).out, text) << "CF_UNICODETEXT, made from CF_TEXT";

  RunResult x11 = TkPasteOnceItShows("UTF8_STRING", text);
  EXPECT_EQ(x11.out, text);
  RunResult targets = Session().TkPaste("TARGETS");
  ASSERT_TRUE(ExitedWith(targets, 0));
  EXPECT_EQ(Lines(targets.out).count("clipin test format"), 0u) << targets.out;
}

INSTANTIATE_TEST_SUITE_P(Texts, WineReplaceTest, ::testing::Values("new text\n", ""),
                         [](const auto& info) {
                           return std::string(*info.param != '\0' ? "text" : "empty");
                         });

class WineBusyClipboardTest : public WineClipboardTest {
 protected:
  // A helper holding the clipboard open for `milliseconds`, returned once it holds it.
  static BackgroundProcess Hold(const char* milliseconds) {
    BackgroundProcess holder(ProbeOptions({"hold", milliseconds}));
    if (!holder.WaitForOutput("held\n", std::chrono::seconds(30))) {
      ADD_FAILURE() << "the holder never opened the clipboard: " << holder.ErrSoFar();
    }
    return holder;
  }
};

TEST_F(WineBusyClipboardTest, HeldPastTheRetryFailsAndRunsNothing) {
  Fill();
  BackgroundProcess holder = Hold(kLongHold);
  RunResult result = RunClipin({"echo ran"}, StdinBytes{"new text\n"});
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.out, "") << "the command ran after a failure";
  EXPECT_EQ(result.err.rfind("clipin: cannot open the clipboard: ", 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(ExitedWith(holder.Wait(), 0));
  EXPECT_EQ(Probe({"read"}).out, "earlier text");
}

TEST_F(WineBusyClipboardTest, LetGoWithinTheRetrySucceeds) {
  Fill();
  BackgroundProcess holder = Hold(kBriefHold);
  RunResult result = RunClipin({"echo ran"}, StdinBytes{"new text\n"});
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "ran\r\n");
  EXPECT_TRUE(ExitedWith(holder.Wait(), 0));
  EXPECT_EQ(Probe({"read"}).out, "new text\n");
}

}  // namespace
}  // namespace clipin_test
