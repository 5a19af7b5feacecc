// The suite's Wine session: prefix, keep-alive, the programs run in it, and its end.
#include "wine/wine_session.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/waiting.h"

namespace clipin_test {
namespace {

// A new prefix boots in 5 to 15 s here; a slow CI machine gets far more.
constexpr auto kBootWait = std::chrono::minutes(3);
constexpr auto kWineBound = std::chrono::seconds(60);
constexpr auto kKeepAliveEnd = std::chrono::seconds(20);

std::unique_ptr<WineSession>& TheSession() {
  static std::unique_ptr<WineSession> session;
  return session;
}

std::string& StartError() {
  static std::string error;
  return error;
}

// The session lives from the first test to the last, whatever the filter picks.
class WineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      TheSession() = std::make_unique<WineSession>();
    } catch (const std::exception& error) {
      StartError() = error.what();
    }
  }
  void TearDown() override { TheSession().reset(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WineEnvironment);

std::map<std::string, std::optional<std::string>> WineEnvironmentFor(const std::string& prefix,
                                                                     const std::string& display) {
  return {
      {"WINEPREFIX", prefix},
      {"WINEARCH", "win32"},
      {"WINEDEBUG", "-all"},
      // No offer to install Mono or Gecko, which would stall the boot with a dialog nobody
      // answers, and no menu entries for the user's desktop.
      {"WINEDLLOVERRIDES", "mscoree,mshtml=;winemenubuilder.exe=d"},
      {"DISPLAY", display},
  };
}

}  // namespace

std::string WindowsPath(const std::string& unix_path) {
  std::string path = "Z:" + unix_path;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

WineSession::WineSession() : xvfb_(Xvfb::Start()) {
  // Copies under a short path without blanks, so batch lines need no quoting of their own.
  std::filesystem::copy_file(CLIPIN_EXE, ClipinExe());
  std::filesystem::copy_file(CLIP_PROBE_EXE, ProbeExe());
  std::filesystem::copy_file(COMMAND_LINE_PROBE_EXE, CommandLineProbeExe());
  std::filesystem::copy_file(CONSOLE_PROBE_EXE, ConsoleProbeExe());

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 for the keep-alive failed");
  UniqueFd read_end(fds[0]);
  keep_alive_input_ = UniqueFd(fds[1]);
  RunOptions options = WineOptions({ProbeExe(), "stay"}, StdinFd{read_end.Get()});
  options.hang_bound = std::chrono::hours(24);  // lives as long as the suite
  keep_alive_ = std::make_unique<BackgroundProcess>(std::move(options));
  if (!keep_alive_->WaitForOutput("staying\n", kBootWait)) {
    keep_alive_input_.Reset();
    throw std::runtime_error("Wine did not start in a new prefix: " + keep_alive_->Stop().err);
  }
}

WineSession::~WineSession() {
  keep_alive_input_.Reset();
  if (!PollUntil([&] { return IsGone(keep_alive_->Pid()); }, kKeepAliveEnd)) keep_alive_->Stop();
  keep_alive_->Wait();
  RunOptions kill;
  kill.argv = {WINESERVER, "-k"};
  kill.env = WineEnvironmentFor(prefix_.Path(), Display());
  RunProcess(kill);
}

RunOptions WineSession::WineOptions(std::vector<std::string> command, StdinSource in) const {
  RunOptions options;
  options.argv = {WINE};
  options.argv.insert(options.argv.end(), command.begin(), command.end());
  options.stdin_source = std::move(in);
  options.env = WineEnvironmentFor(prefix_.Path(), Display());
  options.hang_bound = kWineBound;
  return options;
}

RunResult WineSession::RunBatch(const std::vector<std::string>& lines, StdinSource in) const {
  const std::string path = bin_.File("run" + std::to_string(++batches_) + ".bat");
  {
    std::ofstream batch(path, std::ios::binary);
    batch << "@echo off\r\ncd /d " << WindowsPath(bin_.Path()) << "\r\n";
    for (const auto& line : lines) batch << line << "\r\n";
    batch << "exit /b %errorlevel%\r\n";
  }
  // Quoting through `wine cmd /c '...'` does not survive; a batch file keeps each line as written.
  return RunProcess(WineOptions({"cmd", "/c", WindowsPath(path)}, std::move(in)));
}

RunResult WineSession::TkPaste(const std::string& target) const {
  RunOptions options;
  options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, target};
  options.env["DISPLAY"] = Display();
  options.hang_bound = std::chrono::seconds(90);
  return RunProcess(options);
}

void WineTest::SetUp() { ASSERT_NE(TheSession(), nullptr) << StartError(); }

WineSession& WineTest::Session() { return *TheSession(); }

RunResult WineTest::RunClipin(std::vector<std::string> args, StdinSource in) {
  std::vector<std::string> command = {Session().ClipinExe()};
  command.insert(command.end(), args.begin(), args.end());
  return RunProcess(Session().WineOptions(std::move(command), std::move(in)));
}

RunOptions WineTest::ProbeOptions(std::vector<std::string> args) {
  std::vector<std::string> command = {Session().ProbeExe()};
  command.insert(command.end(), args.begin(), args.end());
  return Session().WineOptions(std::move(command), StdinDevNull{});
}

RunResult WineTest::Probe(std::vector<std::string> args) {
  return RunProcess(ProbeOptions(std::move(args)));
}

}  // namespace clipin_test
