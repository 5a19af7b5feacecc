#include "support/detached_server.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>

#include "support/proc_info.h"
#include "support/process.h"
#include "support/waiting.h"

namespace clipin_test {

void ExpectClipinStores(const RunResult& result) {
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, "");
}

void ExpectClipinStores(const RunResult& result, const std::string& input) {
  const std::size_t ctrl_z = input.find('\x1a');
  if (ctrl_z == std::string::npos || ctrl_z + 1 == input.size()) return ExpectClipinStores(result);
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, "");
  const std::string notice = "clipin: the text ends at the first Ctrl-Z: ";
  EXPECT_EQ(result.err.rfind(notice, 0), 0u) << result.err;
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
}

std::vector<pid_t> FindServersFor(const std::string& environment_entry, pid_t peer) {
  static const std::string binary = std::filesystem::canonical(CLIPIN_BINARY).string();
  const auto peer_stat = ReadProcStat(peer);
  const pid_t our_session = getsid(0);
  std::vector<pid_t> servers;
  for (pid_t pid : ListPids()) {
    if (ReadLink("/proc/" + std::to_string(pid) + "/exe") != binary) continue;
    auto stat = ReadProcStat(pid);
    if (!stat || stat->state == 'Z' || stat->session == our_session) continue;
    // A run in a session of its own leads it; the server, forked after its setsid, never does.
    if (stat->session == pid) continue;
    if (peer_stat && stat->start_time < peer_stat->start_time) continue;
    auto env = ReadEnviron(pid);
    if (std::find(env.begin(), env.end(), environment_entry) == env.end()) continue;
    servers.push_back(pid);
  }
  return servers;
}

std::optional<pid_t> WaitForOnlyServer(const std::function<std::vector<pid_t>()>& find_servers) {
  std::vector<pid_t> servers;
  bool one =
      PollUntil([&] { return (servers = find_servers()).size() == 1; }, std::chrono::seconds(5));
  if (!one) return std::nullopt;
  return servers.front();
}

::testing::AssertionResult IsDetachedWithOnlyItsConnection(pid_t server) {
  auto fds = ReadFdTargets(server);
  std::ostringstream shown;
  for (const auto& [fd, target] : fds) shown << " " << fd << " -> " << target << ";";
  bool standard_on_null = fds.size() == 4;
  for (int fd = 0; fd <= 2; ++fd) standard_on_null = standard_on_null && fds[fd] == "/dev/null";
  if (!standard_on_null || fds.rbegin()->second.rfind("socket:", 0) != 0) {
    return ::testing::AssertionFailure() << "the server holds" << shown.str();
  }
  auto stat = ReadProcStat(server);
  if (!stat) return ::testing::AssertionFailure() << "the server " << server << " is gone";
  if (stat->session == getsid(0)) return ::testing::AssertionFailure() << "it shares our session";
  return ::testing::AssertionSuccess();
}

void ExpectSecondRunReplacesTheFirstServer(
    const std::function<RunResult(const std::string&)>& run_clipin,
    const std::function<std::vector<pid_t>()>& find_servers,
    const std::function<RunResult()>& read) {
  ASSERT_TRUE(ExitedWith(run_clipin("first\n"), 0));
  auto first = WaitForOnlyServer(find_servers);
  ASSERT_TRUE(first.has_value()) << find_servers().size() << " servers after one run";

  ASSERT_TRUE(ExitedWith(run_clipin("second\n"), 0));
  EXPECT_TRUE(PollUntil([&] { return IsGone(*first); }, std::chrono::seconds(5)))
      << "the first server " << *first << " kept running";
  auto second = WaitForOnlyServer(find_servers);
  ASSERT_TRUE(second.has_value()) << find_servers().size() << " servers after two runs";
  EXPECT_NE(*second, *first);
  RunResult result = read();
  ASSERT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, "second\n");
}

}  // namespace clipin_test
