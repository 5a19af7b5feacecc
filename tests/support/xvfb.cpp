// Starting Xvfb on a free display.
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace clipin_test {
namespace {

constexpr auto kDisplayWait = std::chrono::seconds(20);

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

Xvfb Xvfb::Start(bool tcp) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 for -displayfd failed");
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  RunOptions options;
  options.argv = {
      "/usr/bin/Xvfb", "-displayfd", "3", "-noreset", tcp ? "-listen" : "-nolisten", "tcp"};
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

}  // namespace clipin_test
