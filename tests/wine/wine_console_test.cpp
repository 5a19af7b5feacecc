// clipin.exe reading what is typed at a console, under Wine: characters in the ANSI code page.
#include <gtest/gtest.h>

#include <string>

#include "support/detached_server.h"
#include "support/text_cases.h"
#include "support/waiting.h"
#include "wine/wine_session.h"

namespace clipin_test {
namespace {

// Wine's desktop takes the X selection a moment after the Windows clipboard
// changes; a desktop that has not caught up by then never will.
constexpr auto kBridgeDelay = std::chrono::seconds(10);

struct TypedCase {
  const char* name;
  std::string typed;    // in UTF-8; "\n" is the Enter key, "^Z" Ctrl-Z
  std::string cf_text;  // CF_TEXT's bytes, in code page 1252
  std::string unicode;  // what a Unicode reader shows, in UTF-8
};

void PrintTo(const TypedCase& c, std::ostream* os) { *os << c.name; }

class WineConsoleTest : public WineTest, public ::testing::WithParamInterface<TypedCase> {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    // Each case's bytes are those of code page 1252, the ANSI one of Western
    // Europe and the Americas, which Wine takes for an English or a C locale.
    RunResult pages = Probe({"codepages"});
    ASSERT_TRUE(ExitedWith(pages, 0));
    if (pages.out.rfind("1252 ", 0) != 0) GTEST_SKIP() << "ANSI and OEM code pages " << pages.out;
  }
};

// The console's own bytes would be in its OEM code page (437: "h\x82llo"),
// which every Unicode reader of CF_TEXT shows as other characters.
TEST_P(WineConsoleTest, TypedTextPastesAsTheSameCharacters) {
  RunResult typed = RunProcess(Session().WineOptions(
      {Session().ConsoleProbeExe(), WindowsPath(Session().ClipinExe()), GetParam().typed},
      StdinDevNull{}));
  ExpectClipinStores(typed);
  RunResult text = Probe({"read"});
  ASSERT_TRUE(ExitedWith(text, 0));
  EXPECT_TRUE(SameBytes(text.out, GetParam().cf_text)) << "CF_TEXT";
  RunResult unicode = Probe({"read", "unicode"});
  ASSERT_TRUE(ExitedWith(unicode, 0));
  EXPECT_EQ(unicode.out, GetParam().unicode) << "CF_UNICODETEXT, made from CF_TEXT";

  RunResult x11;
  PollUntil(
      [&] {
        x11 = Session().TkPaste("UTF8_STRING");
        return x11.Exited(0) && x11.out == GetParam().unicode;
      },
      kBridgeDelay);
  EXPECT_EQ(x11.out, GetParam().unicode) << "Tk, through Wine's X side";
}

INSTANTIATE_TEST_SUITE_P(
    Typed, WineConsoleTest,
    ::testing::Values(
        TypedCase{"latin", "h\xc3\xa9llo w\xc3\xb6rld\n^Z\n", "h\xe9llo w\xf6rld\n",
                  "h\xc3\xa9llo w\xc3\xb6rld\n"},
        // The line with the Ctrl-Z is kept up to it, as piped input is.
        TypedCase{"lines_ended_by_ctrl_z", "\xc2\xbf\x71u\xc3\xa9?\n\xe2\x82\xac 5 ^Z gone\n",
                  "\xbfqu\xe9?\n\x80 5 ", "\xc2\xbfqu\xc3\xa9?\n\xe2\x82\xac 5 "},
        // Outside the code page: Windows' best fit (Ł, ź and Ω to L, z and O), else '?'.
        TypedCase{"best_fit", "\xc5\x81\xc3\xb3\x64\xc5\xba \xce\xa9 \xe6\x97\xa5\n^Z\n",
                  "L\xf3\x64z O ?\n", "L\xc3\xb3\x64z O ?\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
