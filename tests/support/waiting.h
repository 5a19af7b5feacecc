// Waiting in the tests: for a condition, for a child, and saying how a child ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace clipin_test {

// "exit N" or "killed by signal N" (", core dumped"), for a wait status.
std::string DescribeWaitStatus(int status);

// The wait status of our child `pid`, once it ends within `timeout`. A test that makes
// itself a child subreaper (prctl PR_SET_CHILD_SUBREAPER) gets clipin's detached servers
// as children, and so sees how they end.
std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds timeout);

// Polls `condition` until it holds or `timeout` has passed; returns its last value.
bool PollUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace clipin_test
