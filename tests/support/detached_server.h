// What every back end's detached server must look like, whichever clipboard it serves.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace clipin_test {

// clipin stored the text: status 0, nothing said.
void ExpectClipinStores(const RunResult& result);
// The same for a run on `input`, which may have bytes after a Ctrl-Z: those are told in one
// notice line (the input tests check its words).
void ExpectClipinStores(const RunResult& result, const std::string& input);

// Background servers clipin started for the peer whose process is `peer`: clipin's
// executable, `environment_entry` ("DISPLAY=:5") in its environment, in a session other
// than ours that it does not lead, started after the peer, and not yet exited.
std::vector<pid_t> FindServersFor(const std::string& environment_entry, pid_t peer);

// The one server `find_servers` lists, once there is exactly one (a replaced
// server may take a moment to go).
std::optional<pid_t> WaitForOnlyServer(const std::function<std::vector<pid_t>()>& find_servers);

// Standard input, output and error on /dev/null, one socket (its connection)
// and nothing else, in a session that is not ours.
::testing::AssertionResult IsDetachedWithOnlyItsConnection(pid_t server);

// Copies "first\n", then "second\n": the second run's server replaces the first's
// (one server at a time), and `read` then gets "second\n".
void ExpectSecondRunReplacesTheFirstServer(
    const std::function<RunResult(const std::string&)>& run_clipin,
    const std::function<std::vector<pid_t>()>& find_servers,
    const std::function<RunResult()>& read);

}  // namespace clipin_test
