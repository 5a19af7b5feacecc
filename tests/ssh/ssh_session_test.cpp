// clipin in ssh sessions that forward X11 to our Xvfb: a clipboard manager takes the text,
// the session's end ends the server, and local terminals keep the text as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers/x11/x11_reader.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/sshd.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_text.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Logging in, X11 forwarding and a copy take a few hundred milliseconds; the rest is room
// for a loaded machine.
constexpr auto kSessionBound = seconds(30);
// ssh returns within about 100 ms of the copy once nothing holds its X11 channel, and
// clipin's part of that is one round trip; the fault this catches keeps ssh waiting until
// another client takes the clipboard, which in these tests is never. A second is the
// target; the bound leaves room for a loaded machine.
constexpr auto kReturnBound = seconds(3);
constexpr auto kManagerStartWait = seconds(30);
// How long clipin waits for a clipboard manager's answer, the one to TARGETS counted from the
// question: the 5 s it gives every peer.
constexpr auto kManagerPatience = seconds(5);

const std::string kClipin = Quoted(CLIPIN_BINARY);

// Whether `selection` has an owner on `display`.
bool HasOwner(const std::string& display, const char* selection) {
  X11Reader reader(display);
  xcb_connection_t* c = reader.Connection();
  auto reply = std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)>(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, reader.Atom(selection)), nullptr),
      &std::free);
  return reply && reply->owner != XCB_NONE;
}

bool HasClipboardManager(const std::string& display) {
  return HasOwner(display, "CLIPBOARD_MANAGER");
}

// A clipboard manager running on a display for the life of this object.
class Manager {
 public:
  virtual ~Manager() = default;
};

class OurManager : public Manager {
 public:
  explicit OurManager(const std::string& display, int delay_ms = 0)
      : process_([&] {
          RunOptions options;
          options.argv = {TEST_MANAGER_BINARY, display, std::to_string(delay_ms)};
          // Far past a test's length: a teardown that hangs fails instead of holding the run.
          options.hang_bound = std::chrono::minutes(5);
          return options;
        }()) {
    if (!process_.WaitForOutput("ready\n", kManagerStartWait)) {
      throw std::runtime_error("the test manager did not start: " + process_.ErrSoFar());
    }
  }
  bool Saved(const std::string& line) { return process_.WaitForOutput(line, kSessionBound); }

 private:
  BackgroundProcess process_;
};

// An Xfce program on `display` and a D-Bus session of its own, which it keeps its settings
// by, with those settings in `home`. Everything it starts stays in its process group, which
// is ended with it.
RunOptions OnSessionBus(const std::string& display, const TempDir& home,
                        std::vector<std::string> program) {
  RunOptions options;
  options.argv = {"/usr/bin/dbus-run-session", "--"};
  options.argv.insert(options.argv.end(), program.begin(), program.end());
  options.env = {{"DISPLAY", display},
                 {"NO_AT_BRIDGE", "1"},
                 {"HOME", home.Path()},
                 {"XDG_CONFIG_HOME", home.File("config")},
                 {"XDG_CACHE_HOME", home.File("cache")},
                 {"XDG_DATA_HOME", home.File("data")}};
  options.own_process_group = true;
  // Far past a test's length: a teardown that hangs fails instead of holding the run.
  options.hang_bound = std::chrono::minutes(5);
  return options;
}

// xfsettingsd, Xfce's settings daemon, whose clipboard manager implements SAVE_TARGETS,
// on a D-Bus session of its own (it keeps its settings in xfconfd, reached by D-Bus).
// Everything it starts stays in its process group, which is ended with it; the settings it
// writes go to a home of the test's.
class XfceManager : public Manager {
 public:
  explicit XfceManager(const std::string& display)
      : process_(OnSessionBus(
            display, home_,
            {"/usr/bin/xfsettingsd", "--no-daemon", "--disable-wm-check", "--replace"})) {
    if (!PollUntil([&] { return HasClipboardManager(display); }, kManagerStartWait)) {
      throw std::runtime_error("xfsettingsd did not take CLIPBOARD_MANAGER: " +
                               process_.ErrSoFar());
    }
  }
  ~XfceManager() override {
    kill(-process_.Pid(), SIGTERM);
    process_.Wait();
  }

 private:
  TempDir home_;  // made before the process, and outlives it
  BackgroundProcess process_;
};

// xfce4-clipman, a clipboard history tool: it owns CLIPBOARD_MANAGER but answers no request
// for it, TARGETS included, so it never saves. It stays up only with a system tray to sit in,
// here trayer's, started first. Like xfsettingsd it keeps its settings by D-Bus.
class ClipmanManager : public Manager {
 public:
  explicit ClipmanManager(const std::string& display)
      : tray_([&] {
          RunOptions options;
          options.argv = {"/usr/bin/trayer"};
          options.env = {{"DISPLAY", display}, {"NO_AT_BRIDGE", "1"}, {"HOME", home_.Path()}};
          options.hang_bound = std::chrono::minutes(5);
          return options;
        }()),
        tray_up_(
            PollUntil([&] { return HasOwner(display, "_NET_SYSTEM_TRAY_S0"); }, kManagerStartWait)),
        process_(OnSessionBus(display, home_, {"/usr/bin/xfce4-clipman"})) {
    if (!tray_up_) throw std::runtime_error("trayer did not take the tray: " + tray_.ErrSoFar());
    if (!PollUntil([&] { return HasClipboardManager(display); }, kManagerStartWait)) {
      throw std::runtime_error("xfce4-clipman did not take CLIPBOARD_MANAGER: " +
                               process_.ErrSoFar());
    }
  }
  ~ClipmanManager() override {
    kill(-process_.Pid(), SIGTERM);
    process_.Wait();
    kill(tray_.Pid(), SIGTERM);
    tray_.Wait();
  }

 private:
  TempDir home_;  // made before the processes, and outlives them
  BackgroundProcess tray_;
  bool tray_up_;
  BackgroundProcess process_;
};

class SshSessionTest : public XvfbTest {
 protected:
  static void SetUpTestSuite() {
    XvfbTest::SetUpTestSuite();
    try {
      forwarding_.emplace(Sshd::Start(/*x11_forwarding=*/true));
      no_forwarding_.emplace(Sshd::Start(/*x11_forwarding=*/false));
    } catch (const std::exception& error) {
      sshd_error_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    forwarding_.reset();
    no_forwarding_.reset();
    XvfbTest::TearDownTestSuite();
  }
  void SetUp() override {
    XvfbTest::SetUp();
    ASSERT_TRUE(forwarding_ && no_forwarding_) << sshd_error_;
    // Each test starts from a clipboard that is not the one it checks.
    owner_.emplace(OwnClipboard("earlier text"));
  }
  void TearDown() override { owner_.reset(); }

  // Waits for `marker` on ssh's standard error, which stays readable once ssh has
  // returned; the time ssh then takes to return, or nothing when it does not within
  // kReturnBound.
  static std::optional<milliseconds> TimeToReturn(BackgroundProcess& ssh,
                                                  const std::string& marker) {
    EXPECT_TRUE(
        PollUntil([&] { return ssh.ErrSoFar().find(marker) != std::string::npos; }, kSessionBound))
        << ssh.ErrSoFar();
    auto start = std::chrono::steady_clock::now();
    if (!PollUntil([&] { return IsGone(ssh.Pid()); }, kReturnBound)) return std::nullopt;
    return std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start);
  }

  static inline std::optional<Sshd> forwarding_, no_forwarding_;
  static inline std::string sshd_error_;
  std::optional<BackgroundProcess> owner_;
};

// The text, then a line whose echo differs from it, so that the typed command's echo in an
// interactive session is not taken for its output; to standard error with `to_error`.
std::string CopyThenSayDone(const std::string& printf_text, bool to_error = false) {
  return "printf '" + printf_text + "' | " + kClipin + "; echo \"done $((40+2)) $?\"" +
         (to_error ? " >&2" : "");
}

struct ManagerCase {
  const char* name;
  std::function<std::unique_ptr<Manager>(const std::string&)> start;
  const char* printf_text;  // the remote input, as printf's format
  std::string expected;     // what Tk pastes afterwards as STRING
};

void PrintTo(const ManagerCase& c, std::ostream* os) { *os << c.name; }

class ManagerHandoverTest : public SshSessionTest,
                            public ::testing::WithParamInterface<ManagerCase> {};

// The manager takes the text: ssh returns at once, and the text stays pasteable.
TEST_P(ManagerHandoverTest, OneOffCommandReturnsAndTheTextStays) {
  std::unique_ptr<Manager> manager = GetParam().start(Display());
  RunOptions options =
      forwarding_->Ssh({"-X", "-n"}, Display(), CopyThenSayDone(GetParam().printf_text, true));
  options.hang_bound = kSessionBound;
  BackgroundProcess ssh(options);
  std::optional<milliseconds> returned = TimeToReturn(ssh, "done 42 0\n");
  EXPECT_TRUE(returned.has_value()) << "ssh still waits for its X11 channel";
  if (returned) std::cout << "ssh returned " << returned->count() << " ms after the copy\n";
  RunResult finished = ssh.Stop();
  EXPECT_EQ(finished.err, "done 42 0\n");
  // The manager takes CLIPBOARD as part of the handover, before it answers.
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, GetParam().expected));
}

INSTANTIATE_TEST_SUITE_P(
    Managers, ManagerHandoverTest,
    ::testing::Values(
        ManagerCase{"ours", [](const std::string& d) { return std::make_unique<OurManager>(d); },
                    "hi\\n", "hi\n"},
        ManagerCase{"xfsettingsd",
                    [](const std::string& d) { return std::make_unique<XfceManager>(d); }, "hi\\n",
                    "hi\n"},
        // It keeps the bytes of each target as it got them, invalid UTF-8 included.
        ManagerCase{"xfsettingsd_keeps_the_bytes",
                    [](const std::string& d) { return std::make_unique<XfceManager>(d); },
                    "caf\\303\\251 \\377\\200 end", "caf\xC3\xA9 \xFF\x80 end"},
        ManagerCase{"xfsettingsd_keeps_an_empty_text",
                    [](const std::string& d) { return std::make_unique<XfceManager>(d); }, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Our manager is asked for every text target clipin offers, with the text itself.
TEST_F(SshSessionTest, ManagerIsAskedForEveryTextTarget) {
  OurManager manager(Display());
  RunOptions options = forwarding_->Ssh({"-X", "-n"}, Display(), CopyThenSayDone("hi\\n", true));
  options.hang_bound = kSessionBound;
  BackgroundProcess ssh(options);
  EXPECT_TRUE(TimeToReturn(ssh, "done 42 0\n").has_value());
  for (const char* target :
       {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain", "STRING", "TEXT"}) {
    EXPECT_TRUE(manager.Saved(std::string("saved ") + target + " 3\n")) << target;
  }
}

// A script fed to a login shell ends its session right after the copy: the server waits
// for the manager it asked, here one that takes its time, before it ends with the session.
TEST_F(SshSessionTest, SessionEndingAtOnceLeavesTheTextWithASlowManager) {
  OurManager manager(Display(), /*delay_ms=*/500);
  RunOptions options = forwarding_->Ssh({"-T", "-X"}, Display());
  options.stdin_source = StdinBytes{CopyThenSayDone("scripted\\n", true) + "\n"};
  options.hang_bound = kSessionBound;
  BackgroundProcess ssh(options);
  EXPECT_TRUE(TimeToReturn(ssh, "done 42 0\n").has_value());
  EXPECT_TRUE(manager.Saved("owner\n"));
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "scripted\n");
}

struct SessionCase {
  const char* name;
  std::vector<std::string> ssh_options;
};

void PrintTo(const SessionCase& c, std::ostream* os) { *os << c.name; }

struct OneOffCase {
  const char* name;
  std::vector<std::string> ssh_options;
  // A manager that does not save, or none.
  std::function<std::unique_ptr<Manager>(const std::string&)> start;
};

void PrintTo(const OneOffCase& c, std::ostream* os) { *os << c.name; }

class OneOffWithoutManagerTest : public SshSessionTest,
                                 public ::testing::WithParamInterface<OneOffCase> {};

// A one-off command's session ends as soon as the command does, with or without a
// terminal: ending with it would lose the text before any paste, so the server keeps
// serving, and ssh waits for it, until another client takes the clipboard. A history tool
// that owns CLIPBOARD_MANAGER without saving is no manager: the same holds with it.
TEST_P(OneOffWithoutManagerTest, KeepsServingAndSshWaits) {
  std::unique_ptr<Manager> manager = GetParam().start ? GetParam().start(Display()) : nullptr;
  RunOptions options =
      forwarding_->Ssh(GetParam().ssh_options, Display(), CopyThenSayDone("kept\\n", true));
  options.hang_bound = kSessionBound;
  BackgroundProcess ssh(options);
  // Standard error reaches ssh's standard output through the remote terminal, if any.
  ASSERT_TRUE(PollUntil(
      [&] {
        return ssh.ErrSoFar().find("done 42 0") != std::string::npos ||
               ssh.WaitForOutput("done 42 0", milliseconds(0));
      },
      kSessionBound))
      << ssh.ErrSoFar();
  // Long enough for a server that ended with the session to have let ssh go.
  EXPECT_FALSE(PollUntil([&] { return IsGone(ssh.Pid()); }, kReturnBound));
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "kept\n");
  owner_.emplace(OwnClipboard("taken"));
  EXPECT_TRUE(PollUntil([&] { return IsGone(ssh.Pid()); }, kSessionBound))
      << "ssh still waits once another client has taken the clipboard";
}

INSTANTIATE_TEST_SUITE_P(Sessions, OneOffWithoutManagerTest,
                         ::testing::Values(OneOffCase{"no_terminal", {"-X", "-n"}, nullptr},
                                           OneOffCase{"with_terminal", {"-X", "-tt"}, nullptr},
                                           OneOffCase{"history_tool_is_no_manager",
                                                      {"-Y", "-n"},
                                                      [](const std::string& d) {
                                                        return std::make_unique<ClipmanManager>(d);
                                                      }}),
                         [](const auto& info) { return std::string(info.param.name); });

class InteractiveSessionTest : public SshSessionTest,
                               public ::testing::WithParamInterface<SessionCase> {};

// An interactive session with no manager: the text serves while the session lasts, and
// `exit` returns at once, whether the login shell has a terminal or reads from ssh's pipe.
TEST_P(InteractiveSessionTest, ServesUntilExitThenReturns) {
  Pty terminal;
  RunOptions options = forwarding_->Ssh(GetParam().ssh_options, Display());
  options.stdin_source = StdinFd{terminal.Slave()};
  options.hang_bound = kSessionBound;
  BackgroundProcess ssh(options);
  // A line feed ends a line for a shell with a terminal and for one without alike.
  ASSERT_TRUE(terminal.Type(CopyThenSayDone("hi\\n") + "\n"));
  ASSERT_TRUE(ssh.WaitForOutput("done 42 0", kSessionBound)) << ssh.ErrSoFar();
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "hi\n");
  ASSERT_TRUE(terminal.Type("exit\n"));
  auto start = std::chrono::steady_clock::now();
  bool returned = PollUntil([&] { return IsGone(ssh.Pid()); }, kReturnBound);
  EXPECT_TRUE(returned) << "ssh still waits for its X11 channel after exit";
  std::cout
      << "ssh returned "
      << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count()
      << " ms after exit\n";
}

INSTANTIATE_TEST_SUITE_P(Sessions, InteractiveSessionTest,
                         ::testing::Values(SessionCase{"terminal", {"-tt", "-X"}},
                                           SessionCase{"no_terminal", {"-T", "-X"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A history tool that owns CLIPBOARD_MANAGER but never answers it is asked its TARGETS, and
// is waited for no longer than that question's time: an `exit` after it returns at once,
// leaving nothing to a manager that would not have saved.
TEST_F(SshSessionTest, ExitDoesNotWaitForAHistoryTool) {
  ClipmanManager manager(Display());
  Pty terminal;
  RunOptions options = forwarding_->Ssh({"-tt", "-Y"}, Display());
  options.stdin_source = StdinFd{terminal.Slave()};
  options.hang_bound = kSessionBound;
  BackgroundProcess ssh(options);
  ASSERT_TRUE(terminal.Type(CopyThenSayDone("hi\\n") + "\n"));
  ASSERT_TRUE(ssh.WaitForOutput("done 42 0", kSessionBound)) << ssh.ErrSoFar();
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "hi\n");
  // The question went out before clipin returned, so its time is over by then whatever the
  // load; a manager that saves answers it within a round trip.
  std::this_thread::sleep_for(kManagerPatience);
  ASSERT_TRUE(terminal.Type("exit\n"));
  auto start = std::chrono::steady_clock::now();
  bool returned = PollUntil([&] { return IsGone(ssh.Pid()); }, kReturnBound);
  EXPECT_TRUE(returned) << "ssh still waits for its X11 channel after exit";
  std::cout
      << "ssh returned "
      << std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - start).count()
      << " ms after exit\n";
}

// Without X11 forwarding the session has no DISPLAY: the terminal serves when there is
// one (its sequence comes back through ssh), and without one a line says what would.
TEST_F(SshSessionTest, WithoutForwardingTheTerminalServes) {
  RunOptions options = no_forwarding_->Ssh({"-tt", "-X"}, Display(), CopyThenSayDone("hi\\n"));
  options.hang_bound = kSessionBound;
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0)) << result;
  EXPECT_EQ(Osc52TextIn(result.out), "hi\n") << result.out;
}

TEST_F(SshSessionTest, WithoutForwardingOrTerminalOneLineSaysWhy) {
  RunOptions options = no_forwarding_->Ssh({"-X", "-n"}, Display(), CopyThenSayDone("hi\\n"));
  options.hang_bound = kSessionBound;
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0)) << result;
  EXPECT_EQ(result.out, "done 42 1\n");
  // ssh says first that the server refused to forward X11.
  const std::string line =
      "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; DISPLAY is not set; "
      "no controlling terminal (needs a desktop session, ssh -X or ssh -t, or tmux)\n";
  EXPECT_TRUE(result.err.ends_with("\n" + line)) << result.err;
  EXPECT_EQ(result.err.find("clipin"), result.err.size() - line.size()) << result.err;
}

struct LocalTerminalCase {
  const char* name;
  std::optional<std::string> ssh_connection;  // a local display under ssh stays local
};

void PrintTo(const LocalTerminalCase& c, std::ostream* os) { *os << c.name; }

class LocalTerminalTest : public SshSessionTest,
                          public ::testing::WithParamInterface<LocalTerminalCase> {};

// A terminal window closed after a copy takes its shell with it, but not the text.
TEST_P(LocalTerminalTest, ClosedTerminalLeavesTheTextServed) {
  TempDir dir;
  Pty terminal;
  RunOptions options;
  // The shell leads the terminal's session, as a terminal window's does, and outlives
  // the copy until the window closes.
  options.argv = {"/bin/sh", "-c", "printf 'kept\\n' | " + kClipin + " && echo copied; sleep 60"};
  options.env = {{"DISPLAY", Display()},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"TMUX", std::nullopt},
                 {"SSH_CONNECTION", GetParam().ssh_connection}};
  options.new_session = true;
  options.terminal = terminal.Slave();
  options.hang_bound = kSessionBound;
  BackgroundProcess shell(options);
  ASSERT_TRUE(shell.WaitForOutput("copied", kSessionBound)) << shell.ErrSoFar();
  terminal.HangUp();
  ASSERT_TRUE(PollUntil([&] { return IsGone(shell.Pid()); }, kSessionBound));
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "kept\n");
}

INSTANTIATE_TEST_SUITE_P(Terminals, LocalTerminalTest,
                         ::testing::Values(LocalTerminalCase{"desktop", std::nullopt},
                                           LocalTerminalCase{"local_display_under_ssh",
                                                             "127.0.0.1 40000 127.0.0.1 22"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
