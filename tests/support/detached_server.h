// What every back end's detached server must look like, whichever clipboard it serves.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

namespace clipin_test {

// The one server `find_servers` lists, once there is exactly one (a replaced
// server may take a moment to go).
std::optional<pid_t> WaitForOnlyServer(const std::function<std::vector<pid_t>()>& find_servers);

// Standard input, output and error on /dev/null, one socket (its connection)
// and nothing else, in a session that is not ours.
::testing::AssertionResult IsDetachedWithOnlyItsConnection(pid_t server);

}  // namespace clipin_test
