// The background server keeps the text as ssh-agent keeps a key, on Xvfb and on headless sway.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "peers/x11/x11_reader.h"
#include "support/detached_server.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr auto kServerChange = std::chrono::seconds(5);
constexpr std::size_t kKiB = 1024;

// The limits clipin starts with, as `ulimit -l` and `ulimit -c` would set them.
struct Limits {
  std::optional<std::size_t> memlock = std::nullopt;
  bool core_unlimited = false;
};

// One line of /proc/PID/status, such as "VmLck", in kB; nothing once the process is gone.
std::optional<long> StatusField(pid_t pid, const std::string& field) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/status").value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return std::nullopt;
}

// Anonymous mappings of the server's (heap and mmap'd blocks, not [vvar] and the like),
// each with its smaps VmFlags.
std::vector<std::string> AnonymousVmFlags(pid_t pid) {
  std::istringstream lines(ReadFile("/proc/" + std::to_string(pid) + "/smaps").value_or(""));
  std::vector<std::string> flags;
  bool anonymous = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("VmFlags:", 0) == 0) {
      if (anonymous) flags.push_back(line + " ");
      continue;
    }
    std::istringstream fields(line);
    std::string range, perms, offset, device, inode, path;
    fields >> range >> perms >> offset >> device >> inode >> path;
    // A mapping's header: "start-end perms offset dev inode [path]".
    if (range.find('-') != std::string::npos && device.find(':') != std::string::npos) {
      anonymous = inode == "0" && (path.empty() || path == "[heap]");
    }
  }
  return flags;
}

bool AnyHas(const std::vector<std::string>& flags, const std::vector<std::string>& wanted) {
  for (const std::string& line : flags) {
    bool all = true;
    for (const std::string& flag : wanted) all = all && line.find(" " + flag + " ") != line.npos;
    if (all) return true;
  }
  return false;
}

// Both peers for the whole suite; clipin runs as the unprivileged user sway runs as (the
// test's own user when that is not root), and so does the process that looks at its server.
class ServedTextTest : public EachPeerTest {
 protected:
  // An Xvfb without an authority file admits local clients of every user.
  static RunResult RunClipinAsUser(std::string text, const Limits& limits = {}) {
    RunOptions options = Peer().ClipinOptions({}, StdinBytes{std::move(text)});
    options.argv = Sway::AsSwayUser();
    options.argv.push_back("/usr/bin/prlimit");
    if (limits.memlock) options.argv.push_back("--memlock=" + std::to_string(*limits.memlock));
    if (limits.core_unlimited) options.argv.push_back("--core=unlimited");
    options.argv.push_back(CLIPIN_BINARY);
    return RunProcess(options);
  }

  static std::optional<pid_t> OnlyServer() {
    return WaitForOnlyServer([] { return Peer().FindServers(); });
  }

  static std::optional<std::string> PasteExactly() {
    if (GetParam() == PeerKind::kXvfb) {
      X11Reader reader(Peer(PeerKind::kXvfb).XServer().Display());
      std::optional<X11Answer> answer = reader.Convert("STRING");
      if (!answer) return std::nullopt;
      return answer->bytes;
    }
    RunOptions options;
    options.argv = {WAYLAND_READER_BINARY, "text/plain"};
    options.env["WAYLAND_DISPLAY"] = Peer(PeerKind::kSway).Compositor().WaylandDisplay();
    RunResult read = RunProcess(options);
    if (!read.Exited(0)) return std::nullopt;
    return read.out;
  }

  // Whether a process of clipin's user opens `path`: /proc's own access check, the one a
  // debugger or a memory reader meets, is made on opening.
  static RunResult OpenAsUser(const std::string& path) {
    RunOptions options;
    options.argv = Sway::AsSwayUser();
    for (const char* arg : {"/bin/sh", "-c", "exec 3<\"$1\"", "sh"}) options.argv.push_back(arg);
    options.argv.push_back(path);
    return RunProcess(options);
  }

  // A process of clipin's user that nothing protects, to show what that user may read.
  static BackgroundProcess SleeperAsUser() {
    RunOptions options;
    options.argv = Sway::AsSwayUser();
    for (const char* arg : {"/bin/sleep", "60"}) options.argv.push_back(arg);
    BackgroundProcess sleeper(options);
    // Until sleep runs, setpriv is still changing users, which leaves it undumpable.
    const std::string comm = "/proc/" + std::to_string(sleeper.Pid()) + "/comm";
    EXPECT_TRUE(PollUntil([&] { return ReadFile(comm) == "sleep\n"; }, kServerChange));
    return sleeper;
  }
};

TEST_P(ServedTextTest, TheUsersOtherProcessesCannotReadTheServersMemoryOrEnvironment) {
  ASSERT_TRUE(ExitedWith(RunClipinAsUser("hunter2\n"), 0));
  std::optional<pid_t> server = OnlyServer();
  ASSERT_TRUE(server.has_value());
  BackgroundProcess sleeper = SleeperAsUser();
  for (const char* file : {"mem", "environ"}) {
    SCOPED_TRACE(file);
    EXPECT_TRUE(ExitedWith(OpenAsUser("/proc/" + std::to_string(sleeper.Pid()) + "/" + file), 0))
        << "the user cannot read even an unprotected process of its own";
    RunResult opened = OpenAsUser("/proc/" + std::to_string(*server) + "/" + file);
    EXPECT_FALSE(opened.Exited(0)) << "the user opened its server's " << file;
    EXPECT_NE(opened.err.find("Permission denied"), std::string::npos) << opened.err;
  }
  std::optional<std::string> pasted = PasteExactly();
  ASSERT_TRUE(pasted.has_value());
  EXPECT_EQ(*pasted, "hunter2\n");
}

// Whether a core is written also depends on core_pattern and on whether the server may write
// in its working directory "/", which this machine decides: the kernel's own flag, which
// stops any dump before either is looked at, is what is checked. An undumpable process has
// its /proc files owned by root, whoever runs it.
TEST_P(ServedTextTest, AnAbortedServerIsUndumpableAndDumpsNoCore) {
  ASSERT_TRUE(ExitedWith(RunClipinAsUser("hunter2\n", {.core_unlimited = true}), 0));
  std::optional<pid_t> server = OnlyServer();
  ASSERT_TRUE(server.has_value());
  BackgroundProcess sleeper = SleeperAsUser();
  auto mem_owner = [](pid_t pid) {
    struct stat info {};
    return stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &info) == 0 ? info.st_uid
                                                                               : uid_t(-1);
  };
  ASSERT_NE(mem_owner(sleeper.Pid()), 0u) << "the user's own processes look undumpable here";
  EXPECT_EQ(mem_owner(*server), 0u) << "the server is dumpable";

  ASSERT_EQ(kill(*server, SIGABRT), 0);
  std::optional<int> status = ReapWithin(*server, kServerChange);
  ASSERT_TRUE(status.has_value()) << "the server outlived SIGABRT";
  EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGABRT && !WCOREDUMP(*status))
      << DescribeWaitStatus(*status);
}

struct LockCase {
  const char* name;
  std::size_t size;
  std::optional<std::size_t> memlock;  // the limit clipin starts with; unset: the machine's
  bool locked;
};

// Every text is left out of core dumps and read-only, so that nothing a reader hands over
// can write into it; those within the lock limit are also locked, and one above it is served
// just the same.
TEST_P(ServedTextTest, TextsWithinTheLockLimitAreLockedAndAllAreServedWhole) {
  const LockCase kCases[] = {
      {"a short text, the machine's limit", 8, std::nullopt, true},
      {"16 KiB, a 64 KiB limit", 16 * kKiB, 64 * kKiB, true},
      {"1 MiB, a 64 KiB limit", 1024 * kKiB, 64 * kKiB, false},
  };
  for (const LockCase& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string text = MakeKeptBytes(c.size);
    ASSERT_TRUE(ExitedWith(RunClipinAsUser(text, {.memlock = c.memlock}), 0));
    std::optional<pid_t> server = OnlyServer();
    ASSERT_TRUE(server.has_value());
    // Served, so past its locking.
    std::optional<std::string> pasted = PasteExactly();
    ASSERT_TRUE(pasted.has_value());
    EXPECT_TRUE(SameBytes(*pasted, text));
    std::optional<long> locked_kib = StatusField(*server, "VmLck");
    ASSERT_TRUE(locked_kib.has_value());
    EXPECT_EQ(*locked_kib > 0, c.locked) << "VmLck: " << *locked_kib << " kB";
    std::vector<std::string> flags = AnonymousVmFlags(*server);
    EXPECT_TRUE(AnyHas(
        flags, c.locked ? std::vector<std::string>{"dd", "lo"} : std::vector<std::string>{"dd"}))
        << "no mapping of the text is left out of dumps" << (c.locked ? " and locked" : "");
    EXPECT_TRUE(std::any_of(flags.begin(), flags.end(), [](const std::string& line) {
      return AnyHas({line}, {"dd"}) && !AnyHas({line}, {"wr"});
    })) << "the mapping of the text is writable";
  }
}

INSTANTIATE_TEST_SUITE_P(Peers, ServedTextTest, ::testing::Values(PeerKind::kXvfb, PeerKind::kSway),
                         [](const auto& info) { return PeerName(info.param); });

}  // namespace
}  // namespace clipin_test
