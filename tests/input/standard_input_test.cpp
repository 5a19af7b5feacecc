// Standard input and the command step, on a terminal of the test's own and no display: the
// terminal's clipboard sequence shows what clipin took.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/proc_info.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_text.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr auto kWaitForRead = std::chrono::seconds(5);

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // "{ran}" stands for a marker file the command may create
  std::string out;
  bool runs;
  std::string err = "";
};

// Names, not byte dumps, in test listings.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandCaseTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandCaseTest, ExitsZeroAndKeepsTheText) {
  TempDir dir;
  const std::string ran = dir.File("ran");
  std::vector<std::string> args;
  for (const auto& arg : GetParam().args) args.push_back(Substitute(arg, "{ran}", Quoted(ran)));
  const std::string text = "command case text\n";

  Pty screen;
  RunResult result = RunProcess(ClipinInTerminal(screen, StdinBytes{text}, args));
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, GetParam().err);
  EXPECT_EQ(FileExists(ran), GetParam().runs) << (GetParam().runs ? "did not run" : "ran");
  EXPECT_EQ(Osc52TextIn(screen.Received()), text);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandCaseTest,
    ::testing::Values(
        CommandCase{"failure_status_ignored", {"touch {ran}; exit 3"}, "", true},
        CommandCase{"death_by_signal_ignored", {"touch {ran}; kill -KILL $$"}, "", true},
        CommandCase{"stdout_passes_through", {"touch {ran}; echo hello"}, "hello\n", true},
        // With the pipes let go, only clipin's own waiting keeps it from returning first.
        CommandCase{"waits_for_command", {"exec >/dev/null 2>&1; sleep 1; touch {ran}"}, "", true},
        CommandCase{"empty_argument", {""}, "", false},
        CommandCase{"two_arguments_run_nothing",
                    {"touch {ran}", "extra"},
                    "",
                    false,
                    "clipin: no command ran: 2 arguments given; quote the command line as one, "
                    "as in clipin \"notify-send copied\"\n"},
        CommandCase{"three_arguments_run_nothing",
                    {"touch {ran}", "a", "b"},
                    "",
                    false,
                    "clipin: no command ran: 3 arguments given; quote the command line as one, "
                    "as in clipin \"notify-send copied\"\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct IdleCommandCase {
  const char* name;
  std::string input;
  std::string text;
};

void PrintTo(const IdleCommandCase& c, std::ostream* os) { *os << c.name; }

class IdleCommandTest : public ::testing::TestWithParam<IdleCommandCase> {};

// After a Ctrl-Z the rest of the input stays unread in the pipe, and the producer blocks on
// it: only the end of the run may free it.
TEST_P(IdleCommandTest, ACommandThatNeverReadsItsInputHoldsNothingUp) {
  Pty screen;
  RunOptions options = ClipinInTerminal(screen, StdinBytes{GetParam().input}, {"sleep 0.2"});
  options.hang_bound = std::chrono::seconds(20);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(Osc52TextIn(screen.Received()), GetParam().text);
}

// More than a pipe holds, and still within what a terminal takes.
const std::string kPipeful(74'000, 'a');

INSTANTIATE_TEST_SUITE_P(
    Inputs, IdleCommandTest,
    ::testing::Values(IdleCommandCase{"all_read", kPipeful, kPipeful},
                      IdleCommandCase{"more_than_a_pipe_holds_after_ctrl_z",
                                      "kept\n\x1a" + std::string(3 * 1024 * 1024, 'b'), "kept\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The first Ctrl-Z ends the text; when bytes are known to follow it, one line says where the
// text ended and how much was left out, and the run still succeeds.
struct CtrlZCase {
  const char* name;
  std::string input;
  bool from_file;  // standard input is a regular file holding `input`, else a pipe
  std::string text;
  std::string notice;  // what standard error says, without the line feed; empty: nothing
};

void PrintTo(const CtrlZCase& c, std::ostream* os) { *os << c.name; }

class CtrlZNoticeTest : public ::testing::TestWithParam<CtrlZCase> {};

TEST_P(CtrlZNoticeTest, SaysWhereTheTextEndsWhenBytesFollowTheCtrlZ) {
  const CtrlZCase& c = GetParam();
  TempDir dir;
  UniqueFd file;
  StdinSource in = StdinBytes{c.input};
  if (c.from_file) {
    const std::string path = dir.File("input");
    {
      UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      ASSERT_GE(out.Get(), 0);
      ASSERT_EQ(write(out.Get(), c.input.data(), c.input.size()),
                static_cast<ssize_t>(c.input.size()));
    }
    file = UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_GE(file.Get(), 0);
    in = StdinFd{file.Get()};
  }
  Pty screen;
  RunResult result = RunProcess(ClipinInTerminal(screen, in));
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, c.notice.empty() ? "" : "clipin: " + c.notice + "\n");
  EXPECT_EQ(Osc52TextIn(screen.Received()), c.text);
}

// Past the first read of a file, which takes at most 16 MiB: NUL bytes, which the text drops,
// so that the terminal takes what is left.
const std::string kPastTheFirstRead = std::string(17 * 1024 * 1024, '\0') + "\x1a" + "tail";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CtrlZNoticeTest,
    ::testing::Values(
        CtrlZCase{"file_with_bytes_after", "visible part\x1aHIDDENTAIL", true, "visible part",
                  "the text ends at the first Ctrl-Z: after 12 bytes of input; the 10 bytes "
                  "after it were left out"},
        CtrlZCase{"file_with_bytes_after_past_the_first_read", kPastTheFirstRead, true, "",
                  "the text ends at the first Ctrl-Z: after 17825792 bytes of input; the 4 bytes "
                  "after it were left out"},
        // Nothing after the Ctrl-Z is read, so a pipe tells only what came with it.
        CtrlZCase{"pipe_with_bytes_after", "visible part\x1aHIDDENTAIL", false, "visible part",
                  "the text ends at the first Ctrl-Z: after 12 bytes of input; the 10 or more "
                  "bytes after it were left out"},
        // Old DOS files end so.
        CtrlZCase{"file_ending_in_ctrl_z", "dos\r\nfile\r\n\x1a", true, "dos\nfile\n", ""},
        CtrlZCase{"pipe_ending_in_ctrl_z", "dos\r\nfile\r\n\x1a", false, "dos\nfile\n", ""},
        CtrlZCase{"no_ctrl_z", "plain\n", true, "plain\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Typed, a Ctrl-Z is a way to end the text, with the rest of its line after it: no notice.
TEST(TypedCtrlZTest, EndsTheTextWithoutANotice) {
  Pty keyboard(PtyMode::kCooked), screen;
  BackgroundProcess clipin(ClipinInTerminal(screen, StdinFd{keyboard.Slave()}));
  // Ctrl-V first, or the terminal would take Ctrl-Z as a suspend.
  ASSERT_TRUE(keyboard.Type("typed\x16\x1a and more\n"));
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Osc52TextIn(screen.Received()), "typed");
}

struct TypingCase {
  const char* name;
  std::string typed;  // then Ctrl-D at the start of a line
  std::string text;
};

void PrintTo(const TypingCase& c, std::ostream* os) { *os << c.name; }

class TerminalInputTest : public ::testing::TestWithParam<TypingCase> {};

// Typed on a terminal of its own; the sequence goes to another, the controlling one.
TEST_P(TerminalInputTest, ReadsWhatIsTypedUntilEndOfFile) {
  Pty keyboard(PtyMode::kCooked), screen;
  BackgroundProcess clipin(ClipinInTerminal(screen, StdinFd{keyboard.Slave()}));
  ASSERT_TRUE(keyboard.Type(GetParam().typed));
  ASSERT_TRUE(PollUntil([&] { return IsWaitingForInput(clipin.Pid()); }, kWaitForRead));
  ASSERT_TRUE(keyboard.Type("\x04"));
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(Osc52TextIn(screen.Received()), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Typing, TerminalInputTest,
    ::testing::Values(TypingCase{"lines", "first line\nsecond line\n", "first line\nsecond line\n"},
                      // The first Ctrl-D ends the unfinished line, the second the input.
                      TypingCase{"unfinished_line", "partial\x04", "partial"},
                      // The terminal turns a typed carriage return into a line feed.
                      TypingCase{"return_key", "typed\r", "typed\n"}),
    [](const auto& info) { return std::string(info.param.name); });

struct HintCase {
  const char* name;
  bool input_typed;  // standard input is the keyboard's terminal, else a pipe
  bool error_shown;  // standard error is the keyboard's terminal, else a pipe
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

class TypingHintTest : public ::testing::TestWithParam<HintCase> {};

const std::string kTypingHint = "clipin: reading the text from the terminal until Ctrl-D";

// Someone who types `clipin` alone learns that it waits for them; a script, whose standard
// input or error is redirected, gets no word.
TEST_P(TypingHintTest, HintsOnlyWhenTheTextIsTypedAtATerminal) {
  const HintCase& c = GetParam();
  Pty keyboard(PtyMode::kCooked), screen;
  RunOptions options =
      ClipinInTerminal(screen, c.input_typed ? StdinSource{StdinFd{keyboard.Slave()}}
                                             : StdinSource{StdinBytes{"piped\n"}});
  if (c.error_shown) {
    options.env["CLIPIN"] = CLIPIN_BINARY;
    options.argv = {"/bin/sh", "-c", "exec \"$CLIPIN\" 2>&3 3>&-"};
    options.fd3 = keyboard.Slave();
  }
  BackgroundProcess clipin(std::move(options));
  if (c.input_typed) {
    ASSERT_TRUE(PollUntil([&] { return IsWaitingForInput(clipin.Pid()); }, kWaitForRead));
    ASSERT_TRUE(keyboard.Type("typed\n\x04"));
  }
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  const bool hinted = c.input_typed && c.error_shown;
  std::string shown = keyboard.Received();
  EXPECT_EQ(shown.find(kTypingHint) != std::string::npos, hinted) << shown;
  if (hinted) {
    // Before the typing's echo, and one line.
    EXPECT_EQ(shown.rfind(kTypingHint + "\r\n", 0), 0u) << shown;
  }
  EXPECT_EQ(Osc52TextIn(screen.Received()), c.input_typed ? "typed\n" : "piped\n");
}

INSTANTIATE_TEST_SUITE_P(Streams, TypingHintTest,
                         ::testing::Values(HintCase{"both_terminals", true, true},
                                           HintCase{"error_redirected", true, false},
                                           HintCase{"input_redirected", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

class HangupTest : public ::testing::TestWithParam<bool> {};

// A terminal that goes away (its window closed) has not given the whole text, whether it
// goes while clipin waits or between two of its reads: what came before must not replace
// the clipboard.
TEST_P(HangupTest, ATerminalThatHangsUpChangesNothing) {
  const bool while_waiting = GetParam();
  Pty keyboard(PtyMode::kCooked), screen;
  ASSERT_TRUE(keyboard.Type("half of the text\n"));
  if (!while_waiting) keyboard.HangUp();
  TempDir dir;
  BackgroundProcess clipin(
      ClipinInTerminal(screen, StdinFd{keyboard.Slave()}, {"touch " + dir.File("ran")}));
  if (while_waiting) {
    ASSERT_TRUE(PollUntil([&] { return IsWaitingForInput(clipin.Pid()); }, kWaitForRead));
    keyboard.HangUp();
  }
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err, "clipin: cannot read standard input: Input/output error\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  EXPECT_EQ(Osc52TextIn(screen.Received()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Moments, HangupTest, ::testing::Values(true, false), [](const auto& info) {
  return std::string(info.param ? "while_waiting" : "before_reading");
});

class FifoInputTest : public ::testing::TestWithParam<bool> {};

// A writer that opens the FIFO, never writes and closes it has given an empty text.
TEST_P(FifoInputTest, AWriterThatNeverWritesGivesAnEmptyText) {
  const bool non_blocking = GetParam();
  TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening the reading end without waiting lets us open the writing end next.
  UniqueFd reader(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(reader.Get(), 0);
  UniqueFd writer(open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
  ASSERT_GE(writer.Get(), 0);
  if (!non_blocking) {
    ASSERT_EQ(fcntl(reader.Get(), F_SETFL, 0), 0);
  }

  Pty screen;
  BackgroundProcess clipin(ClipinInTerminal(screen, StdinFd{reader.Get()}));
  ASSERT_TRUE(PollUntil([&] { return IsWaitingForInput(clipin.Pid()); }, kWaitForRead));
  writer.Reset();
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(Osc52TextIn(screen.Received()), "");
}

INSTANTIATE_TEST_SUITE_P(Modes, FifoInputTest, ::testing::Values(false, true),
                         [](const auto& info) {
                           return std::string(info.param ? "non_blocking" : "blocking");
                         });

}  // namespace
}  // namespace clipin_test
