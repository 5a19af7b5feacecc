// clipin beyond ssh from inside a local tmux or GNU screen: what reaches the terminal they run
// in, a pty of ours, through the tests' real sshd.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_text.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// Logging in, the copy and the multiplexers' redraws take well under a second; the rest is
// room for a loaded machine.
constexpr auto kSessionBound = std::chrono::seconds(30);

// 30 bytes, a multiple of 3, so that a text made of it repeated encodes as its encoding
// repeated: any run of the encoded text a terminal shows holds this.
const std::string kLine = "far side of ssh: caf\xC3\xA9 \xE2\x9C\x93 ok\n";
const std::string kLineBase64 = "ZmFyIHNpZGUgb2Ygc3NoOiBjYWbDqSDinJMgb2sK";

std::string TextOf(std::size_t size) {
  std::string text;
  while (text.size() < size) text += kLine;
  text.resize(size);
  return text;
}

// `word` as one word for /bin/sh, whatever it holds.
std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The texts of the OSC 52 sequences in what the terminal received (the selection may be
// empty: tmux passes on its buffer as `ESC ] 52 ; ; ...`), and the rest of it.
std::vector<std::string> Osc52Texts(const std::string& received, std::string& rest) {
  static const std::string kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  std::vector<std::string> texts;
  rest.clear();
  std::size_t at = 0;
  for (std::size_t start; (start = received.find("\x1b]52;", at)) != std::string::npos;) {
    std::size_t selection_end = received.find(';', start + 5);
    std::size_t data_end = selection_end == std::string::npos
                               ? std::string::npos
                               : received.find_first_not_of(kAlphabet, selection_end + 1);
    bool bell = data_end != std::string::npos && received[data_end] == '\a';
    bool st = data_end != std::string::npos && received.compare(data_end, 2, "\x1b\\") == 0;
    if (!bell && !st) {  // not a whole sequence: it stays in the rest
      rest += received.substr(at, start + 1 - at);
      at = start + 1;
      continue;
    }
    rest += received.substr(at, start - at);
    std::string data = received.substr(selection_end + 1, data_end - selection_end - 1);
    texts.push_back(DecodeOsc52("\x1b]52;c;" + data + "\a"));
    at = data_end + (bell ? 1 : 2);
  }
  rest += received.substr(at);
  return texts;
}

enum class Multiplexer { kTmux, kScreen };

struct FarCase {
  const char* name;
  Multiplexer multiplexer;
  std::vector<std::string> tmux_settings;  // lines of the local tmux's configuration
  std::size_t text_size;
  bool arrives;  // whether the multiplexer's settings let any sequence through
};

void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

class FarMultiplexerTest : public ::testing::TestWithParam<FarCase> {
 protected:
  static void SetUpTestSuite() {
    try {
      sshd_.emplace(Sshd::Start(/*x11_forwarding=*/false));
    } catch (const std::exception& error) {
      sshd_error_ = error.what();
    }
  }
  static void TearDownTestSuite() { sshd_.reset(); }
  void SetUp() override { ASSERT_TRUE(sshd_) << sshd_error_; }
  // The pane's command ends, and the multiplexer with it.
  void TearDown() override { std::ofstream(dir_.File("end")); }
  // A local program, with nothing of the test's own session: no display, no multiplexer.
  RunOptions Local(std::vector<std::string> argv) {
    RunOptions options;
    options.argv = std::move(argv);
    options.env = {{"TMUX", std::nullopt},          {"STY", std::nullopt},
                   {"DISPLAY", std::nullopt},       {"WAYLAND_DISPLAY", std::nullopt},
                   {"SSH_AUTH_SOCK", std::nullopt}, {"TERM", "xterm"},
                   {"TMUX_TMPDIR", dir_.Path()},    {"SCREENDIR", dir_.Path()}};
    options.stdin_source = StdinDevNull{};
    options.hang_bound = kSessionBound;
    return options;
  }

  // The pane's command: `ssh -tt` to our sshd, there clipin on the text, then a line that
  // says it is done; the pane then stays until the test is over.
  std::string PaneCommand(const std::string& text) {
    const std::string input = dir_.File("input");
    std::ofstream(input, std::ios::binary) << text;
    const std::string remote = Quoted(CLIPIN_BINARY) + " < " + Quoted(input) + " 2> " +
                               Quoted(dir_.File("err")) + "; echo $? > " +
                               Quoted(dir_.File("status")) + "; echo far-done-$((40+2))";
    std::string line;
    for (const std::string& word : sshd_->Ssh({"-tt"}, "", remote).argv) {
      line += ShellWord(word) + " ";
    }
    return line + "; while [ ! -e " + Quoted(dir_.File("end")) + " ]; do sleep 0.1; done";
  }

  // The multiplexer on our pty, its output sent to the pty as a terminal's would be.
  RunOptions MultiplexerOn(const Pty& pty, const std::string& pane) {
    std::vector<std::string> argv;
    if (GetParam().multiplexer == Multiplexer::kTmux) {
      const std::string config = dir_.File("tmux.conf");
      std::ofstream file(config);
      for (const std::string& setting : GetParam().tmux_settings) file << setting << "\n";
      argv = {"/usr/bin/tmux", "-L", "far", "-f", config, "new-session", pane};
    } else {
      argv = {"/usr/bin/screen", "-S", "clipin-far", "-c", "/dev/null", "/bin/sh", "-c", pane};
    }
    argv.insert(argv.begin(), {"/bin/sh", "-c", "exec \"$@\" > /dev/tty 2>&1", "sh"});
    RunOptions options = Local(argv);
    options.new_session = true;
    options.terminal = pty.Slave();
    options.stdin_source = StdinFd{pty.Slave()};
    // Far past a test's length: a teardown that hangs fails instead of holding the run.
    options.hang_bound = std::chrono::minutes(5);
    return options;
  }

  static inline std::optional<Sshd> sshd_;
  static inline std::string sshd_error_;
  TempDir dir_;
};

// The text reaches the terminal wherever the multiplexer's settings let a sequence through,
// and nothing it does not take shows: no piece of the text, no other multiplexer's form.
TEST_P(FarMultiplexerTest, TextArrivesAndNothingElseShows) {
  Pty terminal;
  const std::string text = TextOf(GetParam().text_size);
  BackgroundProcess multiplexer(MultiplexerOn(terminal, PaneCommand(text)));
  std::string received;
  ASSERT_TRUE(PollUntil(
      [&] {
        received = terminal.Received();
        return received.find("far-done-42") != std::string::npos;
      },
      kSessionBound))
      << "the remote command did not finish: " << ReadFile(dir_.File("err")).value_or("");
  EXPECT_EQ(
      ReadFile(dir_.File("status")).value_or("none") + ReadFile(dir_.File("err")).value_or(""),
      "0\n");
  std::string rest;
  std::vector<std::string> texts = Osc52Texts(received, rest);
  if (GetParam().arrives) {
    EXPECT_FALSE(texts.empty()) << "no sequence reached the terminal";
  } else {
    EXPECT_TRUE(texts.empty());
  }
  for (const std::string& arrived : texts) {
    EXPECT_TRUE(arrived == text) << "a sequence of " << arrived.size() << " bytes arrived";
  }
  for (const std::string& stray :
       {kLineBase64.substr(0, 16), std::string("tmux;"), std::string("\x1bP"), std::string("52;"),
        // screen's visual bell, for a string too long for it
        std::string("\x1b[?5h")}) {
    EXPECT_EQ(rest.find(stray), std::string::npos)
        << "the terminal got " << ::testing::PrintToString(stray);
  }
  // Under set-clipboard on the local tmux's buffer takes the text too.
  const std::vector<std::string>& settings = GetParam().tmux_settings;
  if (GetParam().arrives &&
      std::find(settings.begin(), settings.end(), "set -s set-clipboard on") != settings.end()) {
    RunResult shown = RunProcess(Local({"/usr/bin/tmux", "-L", "far", "show-buffer"}));
    ASSERT_TRUE(ExitedWith(shown, 0)) << shown;
    EXPECT_TRUE(shown.out == text) << "tmux's buffer holds " << shown.out.size() << " bytes";
  }
  std::ofstream(dir_.File("end"));
  multiplexer.Wait();
}

const std::vector<std::string> kDefaults = {};
const std::vector<std::string> kSetClipboardOn = {"set -s set-clipboard on"};
const std::vector<std::string> kAllowPassthroughOn = {"set -g allow-passthrough on"};

INSTANTIATE_TEST_SUITE_P(
    Multiplexers, FarMultiplexerTest,
    ::testing::Values(
        FarCase{"screen", Multiplexer::kScreen, {}, 300, true},
        FarCase{"screen_long_text", Multiplexer::kScreen, {}, 20'000, true},
        // tmux drops a program's sequence in every form unless told otherwise.
        FarCase{"tmux_defaults", Multiplexer::kTmux, kDefaults, 20'000, false},
        FarCase{"tmux_set_clipboard_on", Multiplexer::kTmux, kSetClipboardOn, 20'000, true},
        FarCase{"tmux_allow_passthrough_on", Multiplexer::kTmux, kAllowPassthroughOn, 20'000, true},
        FarCase{"tmux_allow_passthrough_on_largest", Multiplexer::kTmux, kAllowPassthroughOn,
                74'994, true},
        // TERM=screen, as upstream tmux sets it: both forms for a short text.
        FarCase{"tmux_as_screen_set_clipboard_on",
                Multiplexer::kTmux,
                {"set -s set-clipboard on", "set -g default-terminal screen"},
                300,
                true},
        // A longer text goes in screen's form alone, whose first piece tmux reads as a
        // sequence cut short: nothing, rather than a part of the text, arrives.
        FarCase{"tmux_as_screen_set_clipboard_on_long_text",
                Multiplexer::kTmux,
                {"set -s set-clipboard on", "set -g default-terminal screen"},
                20'000,
                false},
        FarCase{"tmux_as_screen_allow_passthrough_on",
                Multiplexer::kTmux,
                {"set -g allow-passthrough on", "set -g default-terminal screen"},
                300,
                true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
