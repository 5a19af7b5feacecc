// clipin in a terminal: the sequence it writes to a pty of ours, and tmux keeping the text.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/silent_peer.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr auto kTmuxBound = std::chrono::seconds(20);

// The contents of GNU screen's DCS chunks joined, or why the stream is not made of them.
std::string UnwrapScreenChunks(const std::string& stream, std::size_t& chunks) {
  std::string joined;
  chunks = 0;
  for (std::size_t at = 0; at < stream.size();) {
    if (stream.compare(at, 2, "\x1bP") != 0) return "<not a DCS chunk>";
    std::size_t end = stream.find("\x1b\\", at + 2);
    if (end == std::string::npos || end - at - 2 >= 768) return "<chunk too long>";
    joined += stream.substr(at + 2, end - at - 2);
    at = end + 2;
    ++chunks;
  }
  return joined;
}

std::string SampleText(std::size_t size) {
  std::string text;
  const std::string line = "caf\xC3\xA9 \xE2\x9C\x93 line\twith tab\n";
  while (text.size() < size) text += line;
  text.resize(size);
  return text;
}

class TerminalTest : public ::testing::Test {
 protected:
  RunOptions ClipinOptions(const std::string& text) {
    return ClipinInTerminal(pty_, StdinBytes{text});
  }

  Pty pty_;
};

struct StuckTerminalCase {
  const char* name;
  std::size_t text_size;
  bool output_suspended;  // as with Ctrl-S
};

void PrintTo(const StuckTerminalCase& c, std::ostream* os) { *os << c.name; }

class StuckTerminalTest : public ::testing::TestWithParam<StuckTerminalCase> {};

// A terminal that stops reading must not hold up a script for longer than the bound.
TEST_P(StuckTerminalTest, GivesUpWithOneLineAndRunsNoCommand) {
  Pty pty(PtyMode::kRaw, /*reads=*/false);
  if (GetParam().output_suspended) {
    ASSERT_EQ(tcflow(pty.Slave(), TCOOFF), 0);
  }
  TempDir dir;
  RunOptions options = ClipinInTerminal(pty, StdinBytes{SampleText(GetParam().text_size)});
  options.argv.push_back("touch '" + dir.File("ran") + "'");
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err,
            "clipin: cannot open the clipboard: the terminal did not take the text within 5 s\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  if (GetParam().output_suspended) tcflow(pty.Slave(), TCOON);
}

INSTANTIATE_TEST_SUITE_P(Terminals, StuckTerminalTest,
                         ::testing::Values(StuckTerminalCase{"reader_stopped", 60'000, false},
                                           StuckTerminalCase{"output_suspended", 100, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TerminalTest, WritesTheSequenceToTheTerminalOnly) {
  const std::string text = SampleText(300);
  RunResult result = RunProcess(ClipinOptions(text));
  ASSERT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, "") << "the sequence went to standard output";
  EXPECT_EQ(DecodeOsc52(pty_.Received()), text);
}

TEST_F(TerminalTest, InsideScreenSendsChunksScreenPassesOn) {
  const std::string text = SampleText(2000);
  RunOptions options = ClipinOptions(text);
  options.env["STY"] = "1234.pts-0.host";
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::size_t chunks = 0;
  std::string sequence = UnwrapScreenChunks(pty_.Received(), chunks);
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(DecodeOsc52(sequence), text);
}

// Real GNU screen joins the chunks and hands the sequence on to the terminal it runs in.
TEST_F(TerminalTest, ScreenPassesTheSequenceToItsTerminal) {
  const std::string text = SampleText(2000);
  TempDir dir;
  const std::string input = dir.File("input");
  {
    std::ofstream file(input, std::ios::binary);
    file << text;
  }
  RunOptions options = ClipinOptions("");
  options.stdin_source = StdinFd{pty_.Slave()};
  options.argv = {"/bin/sh", "-c",
                  "exec /usr/bin/screen -S clipin-test -c /dev/null /bin/sh -c '\"$CLIPIN\" < "
                  "\"$INPUT\"' > /dev/tty 2>&1"};
  options.env["CLIPIN"] = CLIPIN_BINARY;
  options.env["INPUT"] = input;
  options.env["SCREENDIR"] = dir.Path();
  options.env["TERM"] = "xterm";
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  const std::string received = pty_.Received();
  auto start = received.find("\x1b]52;c;");
  ASSERT_NE(start, std::string::npos) << "no sequence reached the terminal";
  auto end = received.find('\a', start);
  ASSERT_NE(end, std::string::npos);
  EXPECT_EQ(DecodeOsc52(received.substr(start, end + 1 - start)), text);
}

TEST_F(TerminalTest, LargestTextThatFitsTheLimitIsSent) {
  const std::string text = SampleText(74'994);
  ASSERT_TRUE(ExitedWith(RunProcess(ClipinOptions(text)), 0));
  EXPECT_EQ(DecodeOsc52(pty_.Received()).size(), text.size());
}

TEST_F(TerminalTest, OneByteOverTheLimitIsRefusedAndNothingWritten) {
  TempDir dir;
  RunOptions options = ClipinOptions(SampleText(74'995));
  options.argv.push_back("touch '" + dir.File("ran") + "'");
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err,
            "clipin: cannot open the clipboard: text too large for the terminal (74995 bytes)\n");
  EXPECT_EQ(pty_.Received(), "");
  EXPECT_FALSE(FileExists(dir.File("ran")));
}

TEST_F(TerminalTest, TmuxThatFailsIsReported) {
  RunOptions options = ClipinOptions("text\n");
  options.env["TMUX"] = "/nonexistent/clipin-test,1,0";
  options.env["TMUX_TMPDIR"] = "/nonexistent";
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err.rfind("clipin: cannot open the clipboard: tmux load-buffer", 0), 0u)
      << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_EQ(pty_.Received(), "");
}

// A tmux server of our own, default settings, on a private socket.
class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RunResult started = Tmux({"new-session", "-d", "-x", "80", "-y", "24"});
    ASSERT_TRUE(ExitedWith(started, 0)) << started.err;
  }
  void TearDown() override { Tmux({"kill-server"}); }

  RunOptions TmuxOptions(std::vector<std::string> args) {
    RunOptions options;
    options.argv = {"/usr/bin/tmux", "-L", "clipin", "-f", "/dev/null"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"TMUX", std::nullopt},    {"TMUX_TMPDIR", dir_.Path()},
                   {"TERM", "xterm"},         {"WAYLAND_DISPLAY", std::nullopt},
                   {"DISPLAY", std::nullopt}, {"STY", std::nullopt}};
    options.hang_bound = kTmuxBound;
    return options;
  }
  RunResult Tmux(std::vector<std::string> args) { return RunProcess(TmuxOptions(std::move(args))); }

  // Runs clipin in a new pane with `text` on its standard input; its exit status.
  // `environment` ("NAME=value ") goes before clipin on the pane's command line.
  std::string RunClipinInPane(const std::string& text, const std::string& environment = "") {
    const std::string input = dir_.File("input");
    const std::string status = dir_.File("status");
    {
      std::ofstream file(input, std::ios::binary);
      file << text;
    }
    std::string command = environment + "'" + std::string(CLIPIN_BINARY) + "' < '" + input +
                          "' 2> '" + dir_.File("err") + "'; echo $? > '" + status + ".new'; mv '" +
                          status + ".new' '" + status + "'";
    EXPECT_TRUE(ExitedWith(Tmux({"new-window", "-d", command}), 0));
    PollUntil([&] { return FileExists(status); }, kTmuxBound);
    return ReadFile(status).value_or("none") + ReadFile(dir_.File("err")).value_or("");
  }

  TempDir dir_;
};

// A tmux server that is stopped never answers its client: clipin ends the client, and
// leaves no tmux of its own behind.
TEST_F(TmuxTest, AStoppedServerIsGivenUpOn) {
  RunResult pid = Tmux({"display-message", "-p", "#{pid}"});
  RunResult socket = Tmux({"display-message", "-p", "#{socket_path}"});
  ASSERT_TRUE(ExitedWith(pid, 0) && ExitedWith(socket, 0));
  pid_t server = std::stoi(pid.out);
  ASSERT_EQ(kill(server, SIGSTOP), 0);
  Pty pty;
  RunOptions options = ClipinInTerminal(pty, StdinBytes{"text\n"});
  options.env["TMUX"] = socket.out.substr(0, socket.out.find('\n')) + "," +
                        pid.out.substr(0, pid.out.find('\n')) + ",0";
  RunResult result = RunProcess(options);
  kill(server, SIGCONT);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err, "clipin: cannot open the clipboard: tmux did not answer within 5 s\n");
  // Only a client of this server counts: other tests run tmux clients of their own.
  const std::string ours = "TMUX=" + *options.env["TMUX"];
  for (pid_t other : ListPids()) {
    std::string command = ReadFile("/proc/" + std::to_string(other) + "/cmdline").value_or("");
    if (command.find("load-buffer") == std::string::npos) continue;
    std::vector<std::string> environment = ReadEnviron(other);
    EXPECT_EQ(std::find(environment.begin(), environment.end(), ours), environment.end())
        << "a tmux client was left running";
  }
}

// tmux's buffer needs no terminal of ours: a script run by run-shell has none.
TEST_F(TmuxTest, RunShellScriptIsServedWithoutATerminal) {
  const std::string input = dir_.File("input");
  const std::string status = dir_.File("status");
  {
    std::ofstream file(input, std::ios::binary);
    file << "from run-shell\n";
  }
  std::string command = "'" + std::string(CLIPIN_BINARY) + "' < '" + input + "' 2> '" +
                        dir_.File("err") + "'; echo $? > '" + status + "'";
  ASSERT_TRUE(ExitedWith(Tmux({"run-shell", command}), 0));
  EXPECT_EQ(ReadFile(status).value_or("none") + ReadFile(dir_.File("err")).value_or(""), "0\n");
  RunResult shown = Tmux({"show-buffer"});
  ASSERT_TRUE(ExitedWith(shown, 0));
  EXPECT_EQ(shown.out, "from run-shell\n");
}

// A job started from a pane and detached from its terminal keeps TMUX, and so tmux.
TEST_F(TmuxTest, DetachedJobIsServedWithoutATerminal) {
  RunResult socket = Tmux({"display-message", "-p", "#{socket_path},#{pid},0"});
  ASSERT_TRUE(ExitedWith(socket, 0));
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.stdin_source = StdinBytes{"detached job\n"};
  options.env = {{"TMUX", socket.out.substr(0, socket.out.find('\n'))},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"STY", std::nullopt}};
  options.new_session = true;  // and so no controlling terminal
  options.hang_bound = kTmuxBound;
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0)) << result;
  EXPECT_EQ(result.err, "");
  RunResult shown = Tmux({"show-buffer"});
  ASSERT_TRUE(ExitedWith(shown, 0));
  EXPECT_EQ(shown.out, "detached job\n");
}

TEST_F(TmuxTest, ShowBufferGivesTheTextBack) {
  const std::string text = SampleText(5000) + "\x01\x7f end";
  EXPECT_EQ(RunClipinInPane(text), "0\n");
  RunResult shown = Tmux({"show-buffer"});
  ASSERT_TRUE(ExitedWith(shown, 0));
  EXPECT_EQ(shown.out, text);
}

struct TmuxSizeCase {
  const char* name;
  std::size_t text_size;
  bool attached;  // a client on a terminal of ours, which tmux passes the buffer on to
};

void PrintTo(const TmuxSizeCase& c, std::ostream* os) { *os << c.name; }

class TmuxSizeTest : public TmuxTest, public ::testing::WithParamInterface<TmuxSizeCase> {};

// tmux's buffer keeps a text of any size, far past what a terminal's sequence may carry,
// whether a client is attached or not.
TEST_P(TmuxSizeTest, BufferKeepsTheTextWhole) {
  Pty client_terminal;
  std::optional<BackgroundProcess> client;
  if (GetParam().attached) {
    RunOptions options = TmuxOptions({"attach-session"});
    options.new_session = true;
    options.terminal = client_terminal.Slave();
    options.stdin_source = StdinFd{client_terminal.Slave()};
    // Far past a test's length: the server's end at teardown ends it.
    options.hang_bound = std::chrono::minutes(5);
    client.emplace(std::move(options));
    ASSERT_TRUE(PollUntil(
        [&] {
          RunResult clients = Tmux({"list-clients"});
          return ExitedWith(clients, 0) && !clients.out.empty();
        },
        kTmuxBound));
  }
  const std::string text = SampleText(GetParam().text_size);
  EXPECT_EQ(RunClipinInPane(text), "0\n");
  RunResult shown = Tmux({"show-buffer"});
  ASSERT_TRUE(ExitedWith(shown, 0));
  EXPECT_TRUE(shown.out == text) << "tmux's buffer holds " << shown.out.size() << " bytes of "
                                 << text.size();
}

INSTANTIATE_TEST_SUITE_P(Sizes, TmuxSizeTest,
                         ::testing::Values(TmuxSizeCase{"one_mib_detached", 1 << 20, false},
                                           TmuxSizeCase{"one_mib_attached", 1 << 20, true},
                                           TmuxSizeCase{"fifty_mib_detached", 50 << 20, false},
                                           TmuxSizeCase{"fifty_mib_attached", 50 << 20, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A tmux session started under ssh -X and reattached without it keeps a DISPLAY that names
// nothing any more: it is passed over, and tmux's buffer takes the text.
TEST_F(TmuxTest, ADeadDisplayIsPassedOverForTmuxsBuffer) {
  const std::string dead = "localhost:" + std::to_string(UnusedDisplayNumber()) + ".0";
  EXPECT_EQ(RunClipinInPane("text for tmux\n", "DISPLAY=" + dead + " "), "0\n");
  RunResult shown = Tmux({"show-buffer"});
  ASSERT_TRUE(ExitedWith(shown, 0));
  EXPECT_EQ(shown.out, "text for tmux\n");
}

}  // namespace
}  // namespace clipin_test
