// clipin.exe as a command under Wine: cmd.exe's quoting, the command step, failures, the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "wine/wine_session.h"

namespace clipin_test {
namespace {

constexpr char kText[] = "command case text\n";

struct BatchCase {
  const char* name;
  std::vector<std::string> lines;  // run by cmd.exe beside clipin.exe, with kText as input
  std::string out;
  std::string err = "";
};

void PrintTo(const BatchCase& c, std::ostream* os) { *os << c.name; }

class WineCommandTest : public WineTest, public ::testing::WithParamInterface<BatchCase> {};

// The start-up splits the command line, not a shell of ours: only cmd.exe's
// own line, unchanged, shows which argument counts the tool sees.
TEST_P(WineCommandTest, SplitsLikeTheStartUpAndKeepsTheText) {
  RunResult result = Session().RunBatch(GetParam().lines, StdinBytes{kText});
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(Probe({"read"}).out, kText);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, WineCommandTest,
    ::testing::Values(
        // The probe reads CF_TEXT: the command sees the new text.
        BatchCase{"quoted_command_runs", {R"(clipin.exe "clip_probe.exe read")"}, kText},
        BatchCase{"unquoted_words_run_nothing",
                  {R"(clipin.exe clip_probe.exe read)"},
                  "",
                  "clipin: no command ran: 2 arguments given; quote the command line as one, as "
                  "in clipin \"notepad notes.txt\"\r\n"},
        BatchCase{"quoted_stretch_inside_a_word", {R"(clipin.exe clip_probe.exe" "read)"}, kText},
        BatchCase{"backslash_quote_is_a_quote", {R"(clipin.exe "echo \"x y\"")"}, "\"x y\"\r\n"},
        // cmd /c drops the first and the last quote of a line that starts with one: a quoted
        // program with a quoted argument needs a pair around it all, as the README shows.
        BatchCase{"quoted_program_and_argument_in_outer_quotes",
                  {R"(clipin.exe "\"\"clip_probe.exe\" \"read\"\"")"},
                  kText},
        BatchCase{"operators_go_to_cmd", {R"(clipin.exe "echo one& echo two")"}, "one\r\ntwo\r\n"},
        BatchCase{"failure_status_ignored", {R"(clipin.exe "exit 3")"}, ""},
        BatchCase{"empty_argument", {R"(clipin.exe "")"}, ""},
        // The command's own output comes before anything after clipin in the batch.
        BatchCase{"waits_for_command",
                  {R"(clipin.exe "clip_probe.exe hold 700 >NUL& echo waited")", "echo after"},
                  "waited\r\nafter\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgumentCase {
  const char* name;
  std::string argument;  // after the probe's path, in UTF-8
};

void PrintTo(const ArgumentCase& c, std::ostream* os) { *os << c.name; }

class WineUnicodeCommandTest : public WineTest,
                               public ::testing::WithParamInterface<ArgumentCase> {};

// Wine hands a Unix argument to a Windows program as UTF-16 (a batch file
// would be read in a code page), so only clipin stands between it and cmd.exe.
TEST_P(WineUnicodeCommandTest, ReachesTheCommandUnchanged) {
  const std::string command =
      WindowsPath(Session().CommandLineProbeExe()) + " " + GetParam().argument;
  RunResult result = RunClipin({command}, StdinBytes{kText});
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, command) << "what the command's own GetCommandLineW shows";
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, WineUnicodeCommandTest,
    ::testing::Values(ArgumentCase{"cjk", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
                      ArgumentCase{"emoji_beside_cp1252", "\xf0\x9f\x98\x80 \xe2\x82\xac"},
                      ArgumentCase{"quoted_greek_cyrillic_wildcards",
                                   "\"\xce\xa9 \xd0\x96\" * ? \\\"quoted\\\""}),
    [](const auto& info) { return std::string(info.param.name); });

class WineFailureTest : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    RunResult filled = Probe({"fill"});
    ASSERT_TRUE(ExitedWith(filled, 0));
  }

  static void ExpectOneLine(const RunResult& result, const std::string& start) {
    EXPECT_TRUE(ExitedWith(result, 1));
    EXPECT_EQ(result.err.rfind(start, 0), 0u) << result.err;
    EXPECT_GT(result.err.size(), start.size() + 1) << "no reason given: " << result.err;
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  }
};

// The text is on the clipboard by then; only the command could not start.
TEST_F(WineFailureTest, MissingInterpreterIsReported) {
  RunResult result = Session().RunBatch(
      {R"(set COMSPEC=C:\nowhere\cmd.exe)", R"(clipin.exe "echo ran")"}, StdinBytes{kText});
  ExpectOneLine(result, "clipin: cannot run the command: ");
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(Probe({"read"}).out, kText);
}

TEST_F(WineFailureTest, UnreadableInputChangesNothingAndRunsNothing) {
  RunResult result = RunClipin({"echo ran"}, StdinClosed{});
  ExpectOneLine(result, "clipin: cannot read standard input: ");
  EXPECT_EQ(result.out, "") << "the command ran after a failure";
  EXPECT_EQ(Probe({"read"}).out, "earlier text");
}

// Alone, the two options are clipin's own: shown on standard output, and neither the input
// read nor the clipboard touched.
TEST_F(WineFailureTest, HelpAndVersionLeaveTheClipboardAlone) {
  RunResult help = RunClipin({"--help"}, StdinBytes{kText});
  EXPECT_TRUE(ExitedWith(help, 0));
  EXPECT_EQ(help.out.rfind("Usage: producer | clipin [\"command line\"]\r\n", 0), 0u) << help.out;
  EXPECT_EQ(help.err, "");
  RunResult version = RunClipin({"--version"}, StdinBytes{kText});
  EXPECT_TRUE(ExitedWith(version, 0));
  EXPECT_EQ(version.out.rfind("clipin ", 0), 0u) << version.out;
  EXPECT_TRUE(version.out.ends_with("\r\n")) << version.out;
  EXPECT_EQ(Probe({"read"}).out, "earlier text");
}

// What Windows needs to run it: a 32-bit console program, and no DLL beyond the system's own.
TEST(ClipinExeTest, IsAStaticConsoleProgramFor32BitWindows) {
  RunOptions options;
  options.argv = {MINGW_OBJDUMP, "-p", CLIPIN_EXE};
  RunResult dump = RunProcess(options);
  ASSERT_TRUE(ExitedWith(dump, 0));
  EXPECT_NE(dump.out.find("file format pei-i386"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("(Windows CUI)"), std::string::npos) << "not a console program";
  const std::set<std::string> system_dlls = {"KERNEL32.dll", "USER32.dll", "msvcrt.dll"};
  std::istringstream lines(dump.out);
  int imports = 0;
  for (std::string line; std::getline(lines, line);) {
    auto at = line.find("DLL Name: ");
    if (at == std::string::npos) continue;
    ++imports;
    std::string dll = line.substr(at + 10);
    EXPECT_EQ(system_dlls.count(dll), 1u) << "imports " << dll;
  }
  EXPECT_GT(imports, 0) << dump.out;
}

}  // namespace
}  // namespace clipin_test
