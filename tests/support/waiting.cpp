// Polling for conditions and reaping children, with time limits.
#include "support/waiting.h"

#include <sys/wait.h>

#include <thread>

namespace clipin_test {

using Clock = std::chrono::steady_clock;

std::string DescribeWaitStatus(int status) {
  if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return "killed by signal " + std::to_string(WTERMSIG(status)) +
           (WCOREDUMP(status) ? ", core dumped" : "");
  }
  return "status " + std::to_string(status);
}

std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds timeout) {
  int status = 0;
  bool reaped = PollUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeout);
  if (!reaped) return std::nullopt;
  return status;
}

bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    if (Clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace clipin_test
