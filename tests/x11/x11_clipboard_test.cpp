// What a paste client gets from clipin: the text rules, big texts, and the targets offered.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/test_text.h"
#include "support/text_cases.h"

namespace clipin_test {
namespace {

constexpr std::size_t kLargeSize = 32 * 1024 * 1024;

class TextRulesTest : public XvfbTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextRulesTest, PasteGivesTheInputAfterTheRules) {
  ExpectClipinStores(RunClipin(GetParam().input), GetParam().input);
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(Rules, TextRulesTest, ::testing::ValuesIn(CaptureCases()),
                         [](const auto& info) { return std::string(info.param.name); });

class ClipboardTextTest : public XvfbTest {};

// Far past the largest single property, so the transfer has to go by INCR.
TEST_F(ClipboardTextTest, LargeTextArrivesWhole) {
  const std::string text = MakeKeptBytes(kLargeSize);
  ExpectClipinStores(RunClipin(text));
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, text));
}

TEST_F(ClipboardTextTest, TwoReadersAtOnceBothGetTheLargeText) {
  const std::string text = MakeKeptBytes(kLargeSize);
  ExpectClipinStores(RunClipin(text));
  BackgroundProcess first(PasteOptions());
  BackgroundProcess second(PasteOptions());
  for (BackgroundProcess* reader : {&first, &second}) {
    RunResult paste = reader->Wait();
    ASSERT_TRUE(ExitedWith(paste, 0));
    EXPECT_TRUE(SameBytes(paste.out, text));
  }
}

class TargetsTest : public XvfbTest {};

TEST_F(TargetsTest, TargetsListsEveryTextTarget) {
  ExpectClipinStores(RunClipin("text\n"));
  RunResult paste = Paste("TARGETS");
  ASSERT_TRUE(ExitedWith(paste, 0));
  std::vector<std::string> offered;
  std::istringstream lines(paste.out);
  for (std::string name; std::getline(lines, name);) offered.push_back(name);
  for (const char* wanted : {"TARGETS", "TIMESTAMP", "MULTIPLE", "UTF8_STRING",
                             "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"}) {
    EXPECT_NE(std::find(offered.begin(), offered.end(), wanted), offered.end())
        << wanted << " missing from TARGETS:\n"
        << paste.out;
  }
}

// Tk lists the targets as the owner gave them: none that promises UTF-8 for a text that is not.
TEST_F(TargetsTest, ListsOnlyTargetsWithoutAUtf8ClaimForALatin1Text) {
  ExpectClipinStores(RunClipin(kLatin1Text));
  RunResult paste = Paste("TARGETS");
  ASSERT_TRUE(ExitedWith(paste, 0));
  std::vector<std::string> offered;
  std::istringstream lines(paste.out);
  for (std::string name; std::getline(lines, name);) offered.push_back(name);
  std::sort(offered.begin(), offered.end());
  std::vector<std::string> wanted = {"MULTIPLE", "STRING",    "TARGETS",
                                     "TEXT",     "TIMESTAMP", "text/plain"};
  EXPECT_EQ(offered, wanted);
}

TEST_F(TargetsTest, TkPastesALatin1TextAsStringExactly) {
  ExpectClipinStores(RunClipin(kLatin1Text));
  RunResult paste = Paste("STRING");
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, kLatin1Text));
}

TEST_F(TargetsTest, AnswersTimestampAndRefusesWhatItDoesNotOffer) {
  ExpectClipinStores(RunClipin("text\n"));
  RunResult timestamp = Paste("TIMESTAMP");
  EXPECT_TRUE(ExitedWith(timestamp, 0));
  EXPECT_EQ(timestamp.out.rfind("0x", 0), 0u) << timestamp.out;

  RunResult image = Paste("image/png");
  EXPECT_TRUE(ExitedWith(image, 2)) << "image/png must be refused: ";
  EXPECT_EQ(image.out, "");
  EXPECT_NE(image.err, "");
}

class TextTargetTest : public XvfbTest, public ::testing::WithParamInterface<const char*> {};

// Holds a character above U+00FF, so the paste client's decoding is unambiguous.
TEST_P(TextTargetTest, GivesTheStoredBytesUnchanged) {
  const std::string text = "caf\xC3\xA9 \xE2\x9C\x93 line\nsecond \xE2\x82\xAC\n";
  ExpectClipinStores(RunClipin(text));
  RunResult paste = Paste(GetParam());
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, text));
}

INSTANTIATE_TEST_SUITE_P(Targets, TextTargetTest,
                         ::testing::Values("UTF8_STRING", "text/plain;charset=utf-8", "TEXT",
                                           "STRING"),
                         [](const auto& info) { return AsTestName(info.param); });

// GTK picks the target itself and prints what it read, in UTF-8: the Latin-1 text's own
// characters, read as STRING. Offered UTF8_STRING, GTK 4 would take it and show escapes.
class GtkPasteTest : public XvfbTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(GtkPasteTest, ReadsALatin1TextAsLatin1) {
  ExpectClipinStores(RunClipin(kLatin1Text));
  RunOptions options = PasteOptions();
  options.argv = {"/usr/bin/python3", "-I", GTK_X11_PASTE_SCRIPT, GetParam()};
  RunResult paste = RunProcess(options);
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, kLatin1TextAsUtf8));
}

INSTANTIATE_TEST_SUITE_P(Gtk, GtkPasteTest, ::testing::Values("3", "4"),
                         [](const auto& info) { return "gtk" + std::string(info.param); });

}  // namespace
}  // namespace clipin_test
