// The test's own pseudo-terminal, and the decoding of the clipboard sequence it receives.
#include "support/terminal.h"

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "support/waiting.h"

namespace clipin_test {
namespace {

std::string DecodeBase64(const std::string& text) {
  static const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string bytes;
  unsigned bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    auto at = alphabet.find(c);
    if (at == std::string::npos) return "<not base64>";
    bits = bits << 6 | static_cast<unsigned>(at);
    count += 6;
    if (count >= 8) {
      count -= 8;
      bytes.push_back(static_cast<char>((bits >> count) & 0xff));
    }
  }
  return bytes;
}

const std::string kIntroducer = "\x1b]52;c;";

}  // namespace

Pty::Pty(PtyMode mode, bool reads) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) throw std::runtime_error("pty");
  master_ = UniqueFd(master);
  slave_ = UniqueFd(slave);
  if (mode == PtyMode::kRaw) {
    termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
  }
  if (reads) reader_ = std::thread([this] { ReadAll(); });
}

Pty::~Pty() { HangUp(); }

bool Pty::Type(const std::string& keys) {
  return write(master_.Get(), keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
}

void Pty::HangUp() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
  master_.Reset();
}

std::string Pty::Received() {
  std::size_t size = SIZE_MAX;
  int still = 0;
  PollUntil(
      [&] {
        std::lock_guard lock(mutex_);
        still = received_.size() == size ? still + 1 : 0;
        size = received_.size();
        return still >= 5;
      },
      std::chrono::seconds(5));
  std::lock_guard lock(mutex_);
  return received_;
}

void Pty::ReadAll() {
  while (!stop_) {
    pollfd ready{master_.Get(), POLLIN, 0};
    if (poll(&ready, 1, 20) <= 0) continue;
    char chunk[65536];
    ssize_t n = read(master_.Get(), chunk, sizeof chunk);
    if (n <= 0) continue;
    std::lock_guard lock(mutex_);
    received_.append(chunk, static_cast<std::size_t>(n));
  }
}

std::string DecodeOsc52(const std::string& sequence) {
  if (sequence.rfind(kIntroducer, 0) != 0 || !sequence.ends_with('\a')) return "<not OSC 52>";
  return DecodeBase64(
      sequence.substr(kIntroducer.size(), sequence.size() - kIntroducer.size() - 1));
}

std::optional<std::string> Osc52TextIn(const std::string& received) {
  auto start = received.find(kIntroducer);
  if (start == std::string::npos) return std::nullopt;
  auto end = received.find('\a', start);
  if (end == std::string::npos) return std::nullopt;
  return DecodeOsc52(received.substr(start, end + 1 - start));
}

RunOptions ClipinInTerminal(const Pty& pty, StdinSource in, std::vector<std::string> args) {
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_source = std::move(in);
  // The terminal is ours, whatever the one the tests were started in is called.
  options.env = {{"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},
                 {"TMUX", std::nullopt},
                 {"STY", std::nullopt},
                 {"TERM", "xterm"},
                 {"TERM_PROGRAM", std::nullopt},
                 {"VTE_VERSION", std::nullopt},
                 {"KONSOLE_VERSION", std::nullopt}};
  options.new_session = true;
  options.terminal = pty.Slave();
  return options;
}

}  // namespace clipin_test
