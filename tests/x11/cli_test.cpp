// clipin as a command: the command step, failure reports, and the background server's life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/process.h"
#include "support/xvfb.h"

namespace clipin_test {
namespace {

constexpr auto kServerChange = std::chrono::seconds(5);

// Temp paths hold no quote, so single quotes are enough for the shell.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

std::string Substitute(std::string text, const std::string& name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
  return text;
}

class CommandTest : public XvfbTest {};

TEST_F(CommandTest, CommandReadsTheNewText) {
  BackgroundProcess owner = OwnClipboard("old text");
  TempDir dir;
  const std::string pasted = dir.File("pasted");
  const std::string command =
      std::string("/usr/bin/python3 -I ") + TK_PASTE_SCRIPT + " > " + Quoted(pasted);
  RunResult result = RunClipin({command}, StdinBytes{"x"});
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(ReadFile(pasted), "x");
}

struct CommandCase {
  const char* name;
  std::vector<std::string> args;  // "{ran}" stands for a marker file the command may create
  std::string out;
  bool runs;
};

// Names, not byte dumps, in test listings.
void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }

class CommandCaseTest : public XvfbTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandCaseTest, ExitsZeroAndKeepsTheText) {
  TempDir dir;
  const std::string ran = dir.File("ran");
  std::vector<std::string> args;
  for (const auto& arg : GetParam().args) args.push_back(Substitute(arg, "{ran}", Quoted(ran)));
  const std::string text = "command case text\n";

  RunResult result = RunClipin(args, StdinBytes{text});
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, GetParam().out);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(FileExists(ran), GetParam().runs) << (GetParam().runs ? "did not run" : "ran");
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, text);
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
        CommandCase{"two_arguments_run_nothing", {"touch {ran}", "extra"}, "", false},
        CommandCase{"three_arguments_run_nothing", {"touch {ran}", "a", "b"}, "", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandTest, CommandSeesOnlyTheStandardDescriptors) {
  TempDir dir;
  const std::string listing = dir.File("fds");
  // ls lists the shell's table from outside it, so its own directory fd does not show.
  RunResult result =
      RunClipin({"exec >" + Quoted(listing) + "; ls -l /proc/$$/fd"}, StdinBytes{"text\n"});
  ASSERT_TRUE(ExitedWith(result, 0));
  auto text = ReadFile(listing);
  ASSERT_TRUE(text.has_value());
  std::set<int> fds;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    fds.insert(std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1)));
  }
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << *text;
}

// Returning at once matters: a command substitution waits for every writer of its pipe.
TEST_F(CommandTest, CommandSubstitutionReturnsWithoutWaitingForTheServer) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "x=$(echo hi | \"$CLIPIN\") && printf %s \"$x\""};
  options.env = {
      {"CLIPIN", CLIPIN_BINARY}, {"DISPLAY", Display()}, {"WAYLAND_DISPLAY", std::nullopt}};
  options.hang_bound = std::chrono::seconds(10);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, "");
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "hi\n");
}

enum class DisplaySetting { kOurs, kUnset, kNoServer };
enum class InputSetting { kText, kDirectory, kClosed };

struct FailureCase {
  const char* name;
  DisplaySetting display;
  InputSetting input;
  std::string message;  // the whole line, or its start when it ends in ": "
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public XvfbTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsOneLineAndChangesNothing) {
  const FailureCase& c = GetParam();
  BackgroundProcess owner = OwnClipboard("earlier text");
  TempDir dir;
  const std::string ran = dir.File("ran");
  UniqueFd root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(root.Get(), 0);

  StdinSource input = StdinBytes{"text\n"};
  if (c.input == InputSetting::kDirectory) input = StdinFd{root.Get()};
  if (c.input == InputSetting::kClosed) input = StdinClosed{};
  RunOptions options = ClipinOptions({"touch " + Quoted(ran)}, input);
  // With no display, only the absence of a terminal leaves nothing to serve.
  if (c.display == DisplaySetting::kUnset) {
    options.env["DISPLAY"] = std::nullopt;
    options.new_session = true;
  }
  if (c.display == DisplaySetting::kNoServer) options.env["DISPLAY"] = ":999";
  RunResult result = RunProcess(options);

  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(result.err.ends_with('\n')) << result.err;
  if (c.message.ends_with(": ")) {
    EXPECT_EQ(result.err.rfind(c.message, 0), 0u) << result.err;
    EXPECT_GT(result.err.size(), c.message.size() + 1) << "no reason given: " << result.err;
  } else {
    EXPECT_EQ(result.err, c.message + "\n");
  }
  EXPECT_FALSE(FileExists(ran)) << "the command ran after a failure";
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "earlier text");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(FailureCase{"display_unset", DisplaySetting::kUnset, InputSetting::kText,
                                  "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; "
                                  "DISPLAY is not set; no controlling terminal"},
                      FailureCase{"no_server_on_display", DisplaySetting::kNoServer,
                                  InputSetting::kText, "clipin: cannot open the clipboard: "},
                      FailureCase{"stdin_is_a_directory", DisplaySetting::kOurs,
                                  InputSetting::kDirectory,
                                  "clipin: cannot read standard input: Is a directory"},
                      FailureCase{"stdin_closed", DisplaySetting::kOurs, InputSetting::kClosed,
                                  "clipin: cannot read standard input: Bad file descriptor"}),
    [](const auto& info) { return std::string(info.param.name); });

// A sanitizer reserves far more address space than the limit allows, so there the limit
// would break the run rather than test it.
TEST_F(CommandTest, OutOfMemoryIsReportedAndChangesNothing) {
  const char* sanitized = std::getenv("CLIPIN_SANITIZED");
  if (sanitized != nullptr && std::string(sanitized) == "1") {
    GTEST_SKIP() << "address space limits do not work under the sanitizers";
  }
  BackgroundProcess owner = OwnClipboard("earlier text");
  TempDir dir;
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "ulimit -v 200000; exec \"$CLIPIN\" \"touch $RAN\""};
  options.env = {{"CLIPIN", CLIPIN_BINARY},
                 {"RAN", dir.File("ran")},
                 {"DISPLAY", Display()},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  options.stdin_source = StdinRepeat{std::string(63, 'a') + "\n", 400'000'000};
  options.hang_bound = std::chrono::seconds(60);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err, "clipin: out of memory\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "earlier text");
}

class BackgroundServerTest : public XvfbTest {
 protected:
  static std::optional<pid_t> WaitForOnlyServer() {
    return clipin_test::WaitForOnlyServer(FindServers);
  }
};

TEST_F(BackgroundServerTest, SecondRunReplacesTheFirstServer) {
  ExpectSecondRunReplacesTheFirstServer([](const std::string& text) { return RunClipin(text); },
                                        FindServers, [] { return Paste(); });
}

TEST_F(BackgroundServerTest, ServerHoldsOnlyDevNullAndItsConnection) {
  ASSERT_TRUE(ExitedWith(RunClipin("text\n"), 0));
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  EXPECT_TRUE(IsDetachedWithOnlyItsConnection(*server));
}

// libwayland-client is opened for Wayland alone: neither the foreground (seen by its
// command) nor the server of an X11 run maps it.
TEST_F(BackgroundServerTest, AnX11RunMapsNoWaylandLibrary) {
  RunResult run = RunProcess(ClipinOptions({"cat /proc/$PPID/maps"}, StdinBytes{"text\n"}));
  ASSERT_TRUE(ExitedWith(run, 0));
  EXPECT_NE(run.out.find("/clipin"), std::string::npos) << "not the foreground's maps";
  EXPECT_EQ(run.out.find("libwayland"), std::string::npos) << run.out;
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  auto maps = ReadFile("/proc/" + std::to_string(*server) + "/maps");
  ASSERT_TRUE(maps.has_value());
  EXPECT_EQ(maps->find("libwayland"), std::string::npos) << *maps;
}

TEST_F(BackgroundServerTest, ShrugsOffHangupAndBrokenPipeSignals) {
  ASSERT_TRUE(ExitedWith(RunClipin("still here\n"), 0));
  auto server = WaitForOnlyServer();
  ASSERT_TRUE(server.has_value());
  // The terminal it came from may close, and a paste client may leave mid-write.
  ASSERT_EQ(kill(*server, SIGHUP), 0);
  ASSERT_EQ(kill(*server, SIGPIPE), 0);
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "still here\n");
  EXPECT_FALSE(IsGone(*server));
}

TEST_F(BackgroundServerTest, ExitsWhenItsXServerGoesAway) {
  std::optional<Xvfb> own(Xvfb::Start());
  RunOptions options = ClipinOptions({}, StdinBytes{"text\n"});
  options.env["DISPLAY"] = own->Display();
  ASSERT_TRUE(ExitedWith(RunProcess(options), 0));
  std::vector<pid_t> servers = FindServersOn(*own);
  ASSERT_EQ(servers.size(), 1u);
  own.reset();
  EXPECT_TRUE(PollUntil([&] { return IsGone(servers.front()); }, kServerChange))
      << "the server outlived its X server";
}

// The server's exit must not leave a zombie under a foreground still waiting on its command.
TEST_F(BackgroundServerTest, ReplacedServerLeavesNoZombieUnderTheForeground) {
  TempDir dir;
  const std::string gate = dir.File("gate");
  ASSERT_EQ(mkfifo(gate.c_str(), 0600), 0);
  // Held open for writing, so the command's cat blocks until we close it, on any path.
  UniqueFd gate_writer(open(gate.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(gate_writer.Get(), 0);
  BackgroundProcess first(
      ClipinOptions({"cat " + Quoted(gate) + " >/dev/null"}, StdinBytes{"first\n"}));
  auto first_server = WaitForOnlyServer();
  ASSERT_TRUE(first_server.has_value());

  ASSERT_TRUE(ExitedWith(RunClipin("second\n"), 0));
  ASSERT_TRUE(PollUntil([&] { return IsGone(*first_server); }, kServerChange));
  ASSERT_FALSE(IsGone(first.Pid())) << "the foreground should still wait for its command";
  for (pid_t pid : ListPids()) {
    auto stat = ReadProcStat(pid);
    if (stat && stat->ppid == first.Pid()) {
      EXPECT_NE(stat->state, 'Z') << "zombie " << pid << " under the foreground";
    }
  }
  gate_writer.Reset();
  RunResult result = first.Wait();
  EXPECT_TRUE(ExitedWith(result, 0));
}

}  // namespace
}  // namespace clipin_test
