// The command step as a shell user meets it: a shell that cannot start, no process left,
// options and stray arguments, an interrupted command, a caller's own signal settings.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peer_test.h"
#include "support/proc_info.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_text.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// Far more than any step below takes on a loaded machine; only a hang reaches it.
constexpr auto kBound = std::chrono::seconds(30);

// A tmux server of the test's own, default settings, on a private socket.
class TmuxServer {
 public:
  TmuxServer() {
    started_ = ExitedWith(Run({"new-session", "-d", "-x", "80", "-y", "24"}), 0);
    if (!started_) return;
    RunResult pid = Run({"display-message", "-p", "#{pid}"});
    RunResult socket = Run({"display-message", "-p", "#{socket_path}"});
    started_ = ExitedWith(pid, 0) && ExitedWith(socket, 0);
    auto first_line = [](const std::string& text) { return text.substr(0, text.find('\n')); };
    // What a pane of this server has in TMUX: socket, server pid, session.
    variable_ = first_line(socket.out) + "," + first_line(pid.out) + ",0";
  }
  ~TmuxServer() { Run({"kill-server"}); }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  bool Started() const { return started_; }
  const std::string& Variable() const { return variable_; }
  const std::string& Directory() const { return dir_.Path(); }

  RunResult Run(std::vector<std::string> args) const {
    RunOptions options;
    options.argv = {"/usr/bin/tmux", "-L", "clipin", "-f", "/dev/null"};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.env = {{"TMUX", std::nullopt},    {"TMUX_TMPDIR", dir_.Path()},
                   {"TERM", "xterm"},         {"WAYLAND_DISPLAY", std::nullopt},
                   {"DISPLAY", std::nullopt}, {"STY", std::nullopt}};
    options.hang_bound = kBound;
    return RunProcess(options);
  }

 private:
  TempDir dir_;
  bool started_ = false;
  std::string variable_;
};

enum class Peer { kTerminal, kX11, kTmux };

// What the caller or the system does to clipin.
enum class Setting {
  kPlain,
  kShellNotExecutable,   // /bin/sh is a file without execute permission
  kNoProcessLeft,        // the user's process limit is reached
  kChildSignalsIgnored,  // SIGCHLD ignored, and handed on
};

enum class OutMatch { kWhole, kStart };

struct CommandStepCase {
  const char* name;
  Peer peer;
  Setting setting;
  std::vector<std::string> args;  // "{ran}" stands for a marker file the command may create
  int interrupt;                  // sent to clipin's process group once sleep runs, or 0
  int exit_code;                  // -1: clipin ends by `signal`
  int signal;
  std::string out;
  OutMatch out_match;
  std::string err;  // all of it
  bool runs;        // the command made {ran}
  bool copies;      // the text is on the clipboard; otherwise no input was even read
};

void PrintTo(const CommandStepCase& c, std::ostream* os) { *os << c.name; }

// Whether a child of `pid`'s, or a child of that, is running sleep.
bool RunsSleep(pid_t pid) {
  for (pid_t other : ListPids()) {
    auto stat = ReadProcStat(other);
    if (!stat || stat->state == 'Z') continue;
    auto parent = ReadProcStat(stat->ppid);
    bool descends = stat->ppid == pid || (parent && parent->ppid == pid);
    if (descends && ReadFile("/proc/" + std::to_string(other) + "/comm") == "sleep\n") return true;
  }
  return false;
}

// A user id no account has, so that no other process counts against its limit.
class CommandStepTest : public XvfbTest, public ::testing::WithParamInterface<CommandStepCase> {
 protected:
  // The clipboard's text afterwards, on the case's peer; nullopt when the terminal got none.
  std::optional<std::string> ClipboardText(const TmuxServer* tmux) {
    switch (GetParam().peer) {
      case Peer::kTerminal:
        return Osc52TextIn(pty_received_);
      case Peer::kX11: {
        RunResult paste = Paste();
        EXPECT_TRUE(ExitedWith(paste, 0));
        return paste.out;
      }
      case Peer::kTmux: {
        RunResult shown = tmux->Run({"show-buffer"});
        EXPECT_TRUE(ExitedWith(shown, 0)) << shown.err;
        return shown.out;
      }
    }
    return std::nullopt;
  }

  std::string pty_received_;
};

TEST_P(CommandStepTest, EndsAsAShellUserExpects) {
  const CommandStepCase& c = GetParam();
  if ((c.setting == Setting::kShellNotExecutable || c.setting == Setting::kNoProcessLeft) &&
      geteuid() != 0) {
    GTEST_SKIP() << "a private mount namespace and another user need root";
  }
  std::optional<TmuxServer> tmux;
  if (c.peer == Peer::kTmux) {
    tmux.emplace();
    ASSERT_TRUE(tmux->Started());
  }
  TempDir dir;
  const std::string ran = dir.File("ran");
  std::vector<std::string> args;
  for (const auto& arg : c.args) args.push_back(Substitute(arg, "{ran}", Quoted(ran)));
  const std::string text = "the command step's text\n";

  // A pipe of the test's own: closed once written, unless clipin must not read it at all.
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  UniqueFd input_read(input[0]), input_write(input[1]);
  ASSERT_EQ(write(input_write.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  if (c.copies) input_write.Reset();

  Pty pty;
  RunOptions options = c.peer == Peer::kX11
                           ? ClipinOptions(args, StdinFd{input_read.Get()})
                           : ClipinInTerminal(pty, StdinFd{input_read.Get()}, args);
  options.own_process_group = true;
  options.hang_bound = kBound;
  if (c.peer == Peer::kTmux) {
    options.env["TMUX"] = tmux->Variable();
    options.env["TMUX_TMPDIR"] = tmux->Directory();
  }
  const std::string not_executable = dir.File("sh");
  switch (c.setting) {
    case Setting::kPlain:
      break;
    case Setting::kShellNotExecutable: {
      std::ofstream(not_executable) << "#!/bin/false\n";
      ASSERT_EQ(chmod(not_executable.c_str(), 0644), 0);
      options.bind_mounts = {{not_executable, "/bin/sh"}};
      break;
    }
    case Setting::kNoProcessLeft: {
      options.user = SpareUser();
      options.process_limit = 1;
      // The leak check's own thread counts against the limit too.
      const char* asan = std::getenv("ASAN_OPTIONS");
      options.env["ASAN_OPTIONS"] = std::string(asan != nullptr ? asan : "") + ":detect_leaks=0";
      break;
    }
    case Setting::kChildSignalsIgnored:
      options.ignored_signals = {SIGCHLD};
      break;
  }

  BackgroundProcess clipin(std::move(options));
  if (c.interrupt != 0) {
    // A signal that came before the sleep has started would meet the shell alone, or the
    // shell's own handler in the child it is making.
    ASSERT_TRUE(PollUntil([&] { return RunsSleep(clipin.Pid()); }, kBound)) << clipin.ErrSoFar();
    // As Ctrl-C at a terminal: the whole foreground group gets it.
    ASSERT_EQ(kill(-clipin.Pid(), c.interrupt), 0);
  }
  RunResult result = clipin.Wait();
  pty_received_ = pty.Received();

  if (c.exit_code >= 0) {
    EXPECT_TRUE(ExitedWith(result, c.exit_code));
  } else {
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.signal, c.signal) << result;
  }
  if (c.out_match == OutMatch::kWhole) {
    EXPECT_EQ(result.out, c.out);
  } else {
    EXPECT_EQ(result.out.rfind(c.out, 0), 0u) << result.out;
  }
  EXPECT_EQ(result.err, c.err);
  EXPECT_EQ(FileExists(ran), c.runs) << (c.runs ? "did not run" : "ran");
  if (c.copies) {
    EXPECT_EQ(ClipboardText(tmux ? &*tmux : nullptr), text);
  } else {
    EXPECT_EQ(pty_received_, "") << "the clipboard was touched";
    // Without waiting: a clipin that read the input has left nothing to read.
    ASSERT_EQ(fcntl(input_read.Get(), F_SETFL, O_NONBLOCK), 0);
    char left[64];
    EXPECT_EQ(read(input_read.Get(), left, sizeof left), static_cast<ssize_t>(text.size()))
        << "the input was read";
  }
}

const std::string kNoCommandRan =
    "clipin: no command ran: 2 arguments given; quote the command line as one, as in clipin "
    "\"notify-send copied\"\n";

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandStepTest,
    ::testing::Values(
        // glibc's system() reports both as the status of a shell that found no command.
        CommandStepCase{"shell_not_executable",
                        Peer::kTerminal,
                        Setting::kShellNotExecutable,
                        {"touch {ran}"},
                        0,
                        1,
                        0,
                        "",
                        OutMatch::kWhole,
                        "clipin: cannot run the command: /bin/sh: Permission denied\n",
                        false,
                        true},
        CommandStepCase{"no_process_left",
                        Peer::kTerminal,
                        Setting::kNoProcessLeft,
                        {"touch {ran}"},
                        0,
                        1,
                        0,
                        "",
                        OutMatch::kWhole,
                        "clipin: cannot run the command: /bin/sh: Resource temporarily "
                        "unavailable\n",
                        false,
                        true},
        // Never the shell's own option: "-V" is the name of a command, which is not found.
        CommandStepCase{"argument_starting_with_a_dash",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"-V 2>/dev/null; touch {ran}"},
                        0,
                        0,
                        0,
                        "",
                        OutMatch::kWhole,
                        "",
                        true,
                        true},
        CommandStepCase{"help",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"--help"},
                        0,
                        0,
                        0,
                        "Usage: producer | clipin [\"command line\"]\n",
                        OutMatch::kStart,
                        "",
                        false,
                        false},
        CommandStepCase{"version",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"--version"},
                        0,
                        0,
                        0,
                        "clipin " CLIPIN_VERSION "\n",
                        OutMatch::kWhole,
                        "",
                        false,
                        false},
        CommandStepCase{"help_and_more_is_two_arguments",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"--help", "touch {ran}"},
                        0,
                        0,
                        0,
                        "",
                        OutMatch::kWhole,
                        kNoCommandRan,
                        false,
                        true},
        CommandStepCase{"two_arguments",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"touch {ran}", "copied"},
                        0,
                        0,
                        0,
                        "",
                        OutMatch::kWhole,
                        kNoCommandRan,
                        false,
                        true},
        CommandStepCase{"interrupted",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"touch {ran}; sleep 60"},
                        SIGINT,
                        -1,
                        SIGINT,
                        "",
                        OutMatch::kWhole,
                        "",
                        true,
                        true},
        // No core file from the shell or the sleep: the limit is theirs.
        CommandStepCase{"quit",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"ulimit -c 0; touch {ran}; sleep 60"},
                        SIGQUIT,
                        -1,
                        SIGQUIT,
                        "",
                        OutMatch::kWhole,
                        "",
                        true,
                        true},
        // A command that makes its own exit of the interrupt has ended as it chose.
        CommandStepCase{"interrupt_handled_by_the_command",
                        Peer::kTerminal,
                        Setting::kPlain,
                        {"trap 'exit 3' INT; touch {ran}; sleep 60"},
                        SIGINT,
                        0,
                        0,
                        "",
                        OutMatch::kWhole,
                        "",
                        true,
                        true},
        CommandStepCase{"child_signals_ignored_on_x11",
                        Peer::kX11,
                        Setting::kChildSignalsIgnored,
                        {"sleep 0.2; touch {ran}"},
                        0,
                        0,
                        0,
                        "",
                        OutMatch::kWhole,
                        "",
                        true,
                        true},
        CommandStepCase{"child_signals_ignored_in_tmux",
                        Peer::kTmux,
                        Setting::kChildSignalsIgnored,
                        {"sleep 0.2; touch {ran}"},
                        0,
                        0,
                        0,
                        "",
                        OutMatch::kWhole,
                        "",
                        true,
                        true}),
    [](const auto& info) { return std::string(info.param.name); });

struct DispositionCase {
  const char* name;
  std::vector<int> ignored_by_caller;
  std::vector<int> ignored_in_command;  // of SIGINT, SIGQUIT, SIGPIPE and SIGCHLD
};

void PrintTo(const DispositionCase& c, std::ostream* os) { *os << c.name; }

class DispositionTest : public ::testing::TestWithParam<DispositionCase> {};

// clipin ignores SIGPIPE all along and SIGINT and SIGQUIT while it waits: the command must
// start with what the caller gave, as under system(). SIGCHLD is the exception: clipin
// needs it at its default, and the command gets that.
TEST_P(DispositionTest, TheCommandStartsWithTheCallersSignalSettings) {
  Pty pty;
  RunOptions options =
      ClipinInTerminal(pty, StdinBytes{"text"}, {"exec grep '^SigIgn:' /proc/$$/status"});
  options.own_process_group = true;
  options.ignored_signals = GetParam().ignored_by_caller;
  RunResult result = RunProcess(options);
  ASSERT_TRUE(ExitedWith(result, 0));
  ASSERT_EQ(result.out.rfind("SigIgn:", 0), 0u) << result.out;
  unsigned long long ignored = std::stoull(result.out.substr(7), nullptr, 16);
  for (int signal_number : {SIGINT, SIGQUIT, SIGPIPE, SIGCHLD}) {
    const auto& expected = GetParam().ignored_in_command;
    bool wanted = std::find(expected.begin(), expected.end(), signal_number) != expected.end();
    EXPECT_EQ((ignored >> (signal_number - 1) & 1) != 0, wanted) << strsignal(signal_number);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, DispositionTest,
    ::testing::Values(DispositionCase{"defaults", {}, {}},
                      // As for a command started with & by a non-interactive shell.
                      DispositionCase{"interrupts_and_pipe_ignored",
                                      {SIGINT, SIGQUIT, SIGPIPE},
                                      {SIGINT, SIGQUIT, SIGPIPE}},
                      DispositionCase{"child_signals_ignored", {SIGCHLD}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
