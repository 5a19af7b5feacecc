// Starting Xvfb on a free display, and the peers the end-to-end tests run on it.
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "support/detached_server.h"

namespace clipin_test {
namespace {

constexpr auto kDisplayWait = std::chrono::seconds(20);
// The paste client guards itself at 60 s; this only catches that guard failing.
constexpr auto kPasteBound = std::chrono::seconds(90);
constexpr auto kOwnerReadyWait = std::chrono::seconds(30);

// Reads Xvfb's display number, which it writes as one line once it accepts clients.
std::optional<std::string> ReadDisplayNumber(int fd) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + kDisplayWait;
  while (line.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd ready = {fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      return std::nullopt;
    }
    char chunk[32];
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    line.append(chunk, static_cast<std::size_t>(n));
  }
  line.erase(line.find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

}  // namespace

Xvfb Xvfb::Start() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 for -displayfd failed");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  RunOptions options;
  options.argv = {"/usr/bin/Xvfb", "-displayfd", "3", "-noreset", "-nolisten", "tcp"};
  options.fd3 = write_end.Get();
  options.hang_bound = std::chrono::hours(24);  // lives as long as the suite
  BackgroundProcess process(std::move(options));
  write_end.Reset();
  auto number = ReadDisplayNumber(read_end.Get());
  if (!number) {
    throw std::runtime_error("Xvfb gave no display number: " + process.Stop().err);
  }
  return Xvfb(std::move(process), ":" + *number);
}

void XvfbTest::SetUpTestSuite() {
  try {
    xvfb_.emplace(Xvfb::Start());
  } catch (const std::exception& error) {
    start_error_ = error.what();
  }
}

void XvfbTest::TearDownTestSuite() { xvfb_.reset(); }

void XvfbTest::SetUp() { ASSERT_TRUE(xvfb_.has_value()) << start_error_; }

RunOptions XvfbTest::ClipinOptions(std::vector<std::string> args, StdinSource in) {
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_source = std::move(in);
  // X11 alone: a compositor or terminal of the caller's must not take the text first.
  options.env = {{"DISPLAY", Display()}, {"WAYLAND_DISPLAY", std::nullopt}, {"TMUX", std::nullopt}};
  return options;
}

RunResult XvfbTest::RunClipin(std::vector<std::string> args, StdinSource in) {
  return RunProcess(ClipinOptions(std::move(args), std::move(in)));
}

RunOptions XvfbTest::PasteOptions(const std::string& target) {
  RunOptions options;
  options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, target};
  options.env["DISPLAY"] = Display();
  options.hang_bound = kPasteBound;
  return options;
}

RunResult XvfbTest::Paste(const std::string& target) { return RunProcess(PasteOptions(target)); }

BackgroundProcess XvfbTest::OwnClipboard(const std::string& text) {
  RunOptions options = PasteOptions();
  options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, "--own", text};
  options.hang_bound = std::chrono::minutes(10);
  BackgroundProcess owner(std::move(options));
  if (!owner.WaitForOutput("ready\n", kOwnerReadyWait)) {
    throw std::runtime_error("Tk never owned CLIPBOARD: " + owner.Stop().err);
  }
  return owner;
}

std::vector<pid_t> XvfbTest::FindServers() { return FindServersOn(*xvfb_); }

std::vector<pid_t> FindServersOn(const Xvfb& xvfb) {
  return FindServersFor("DISPLAY=" + xvfb.Display(), xvfb.Pid());
}

}  // namespace clipin_test
