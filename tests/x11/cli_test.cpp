// clipin as a command: the command step, failure reports, and the background server's life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/detached_server.h"
#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_text.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

class CommandTest : public XvfbTest {};

TEST_F(CommandTest, CommandSeesOnlyTheStandardDescriptors) {
  TempDir dir;
  const std::string listing = dir.File("fds");
  // ls lists the shell's table from outside it, so its own directory fd does not show.
  RunResult result =
      RunClipin({"exec >" + Quoted(listing) + "; ls -l /proc/$$/fd"}, StdinBytes{"text\n"});
  ASSERT_TRUE(ExitedWith(result, 0));
  auto text = ReadFile(listing);
  ASSERT_TRUE(text.has_value());
  std::set<int> fds;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    auto arrow = line.find(" -> ");
    if (arrow == std::string::npos) continue;
    fds.insert(std::stoi(line.substr(line.rfind(' ', arrow - 1) + 1)));
  }
  EXPECT_EQ(fds, (std::set<int>{0, 1, 2})) << *text;
}

// Returning at once matters: a command substitution waits for every writer of its pipe.
TEST_F(CommandTest, CommandSubstitutionReturnsWithoutWaitingForTheServer) {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "x=$(echo hi | \"$CLIPIN\") && printf %s \"$x\""};
  options.env = {
      {"CLIPIN", CLIPIN_BINARY}, {"DISPLAY", Display()}, {"WAYLAND_DISPLAY", std::nullopt}};
  options.hang_bound = std::chrono::seconds(10);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.out, "");
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "hi\n");
}

enum class DisplaySetting {
  kOurs,
  kUnset,
  kEmpty,  // set to nothing, which is not the same as not set
  kNoServer,
  kMalformed,
  kNoSuchScreen,
  kWaylandWithoutRuntimeDir,
  kAuthorityEndless,  // XAUTHORITY names a file that never ends
  kAuthorityFifo,     // or one that no one writes
  // A host name the system fails to look up for a reason of its own: no module it names
  // serves host names, which glibc tells as EAI_SYSTEM with EBUSY.
  kLookupUnserved,
};
enum class InputSetting { kText, kDirectory, kClosed };

struct FailureCase {
  const char* name;
  DisplaySetting display;
  InputSetting input;
  std::string message;  // the whole line, or its start when it ends in ": "; {display} is DISPLAY
  std::optional<unsigned long> open_file_limit = std::nullopt;  // clipin's, when stingy
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class FailureTest : public XvfbTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, ReportsOneLineAndChangesNothing) {
  const FailureCase& c = GetParam();
  BackgroundProcess owner = OwnClipboard("earlier text");
  TempDir dir;
  const std::string ran = dir.File("ran");
  UniqueFd root(open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_GE(root.Get(), 0);

  StdinSource input = StdinBytes{"text\n"};
  if (c.input == InputSetting::kDirectory) input = StdinFd{root.Get()};
  if (c.input == InputSetting::kClosed) input = StdinClosed{};
  RunOptions options = ClipinOptions({"touch " + Quoted(ran)}, input);
  // With no display, only the absence of a terminal leaves nothing to serve.
  if (c.display == DisplaySetting::kUnset) {
    options.env["DISPLAY"] = std::nullopt;
    options.new_session = true;
  }
  if (c.display == DisplaySetting::kEmpty) {
    options.env["DISPLAY"] = "";
    options.env["WAYLAND_DISPLAY"] = "";
    options.new_session = true;
  }
  if (c.display == DisplaySetting::kNoServer) options.env["DISPLAY"] = ":999";
  if (c.display == DisplaySetting::kMalformed) options.env["DISPLAY"] = "no-colon";
  if (c.display == DisplaySetting::kNoSuchScreen) options.env["DISPLAY"] = Display() + ".7";
  if (c.display == DisplaySetting::kAuthorityEndless) options.env["XAUTHORITY"] = "/dev/zero";
  if (c.display == DisplaySetting::kAuthorityFifo) {
    ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0600), 0);
    options.env["XAUTHORITY"] = dir.File("fifo");
  }
  if (c.display == DisplaySetting::kWaylandWithoutRuntimeDir) {
    options.env["WAYLAND_DISPLAY"] = "wayland-0";
    options.env["XDG_RUNTIME_DIR"] = std::nullopt;
    options.env["DISPLAY"] = std::nullopt;
    options.new_session = true;
  }
  if (c.display == DisplaySetting::kLookupUnserved) {
    std::ofstream(dir.File("nsswitch.conf")) << "hosts: clipin-test-none\n";
    options.bind_mounts = {{dir.File("nsswitch.conf"), "/etc/nsswitch.conf"}};
    options.private_network = true;
    options.env["DISPLAY"] = "clipin-test-host:0";
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
    options.new_session = true;
  }
  options.open_file_limit = c.open_file_limit;
  RunResult result = RunProcess(options);
  std::string message =
      Substitute(Substitute(c.message, "{display}", options.env["DISPLAY"].value_or(std::string())),
                 "{authority}", options.env["XAUTHORITY"].value_or(std::string()));

  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
  EXPECT_TRUE(result.err.ends_with('\n')) << result.err;
  if (message.ends_with(": ")) {
    EXPECT_EQ(result.err.rfind(message, 0), 0u) << result.err;
    EXPECT_GT(result.err.size(), message.size() + 1) << "no reason given: " << result.err;
  } else {
    EXPECT_EQ(result.err, message + "\n");
  }
  EXPECT_FALSE(FileExists(ran)) << "the command ran after a failure";
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "earlier text");
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailureTest,
    ::testing::Values(
        FailureCase{"display_unset", DisplaySetting::kUnset, InputSetting::kText,
                    "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; "
                    "DISPLAY is not set; no controlling terminal (needs a desktop session, ssh -X "
                    "or ssh -t, or tmux)"},
        FailureCase{"display_empty", DisplaySetting::kEmpty, InputSetting::kText,
                    "clipin: cannot open the clipboard: WAYLAND_DISPLAY is empty; "
                    "DISPLAY is empty; no controlling terminal (needs a desktop session, "
                    "ssh -X or ssh -t, or tmux)"},
        // Passed over, with its reason, for the next back end.
        FailureCase{"no_server_on_display", DisplaySetting::kNoServer, InputSetting::kText,
                    "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; cannot "
                    "connect to the X server at :999: No such file or directory; no "
                    "controlling terminal (needs a desktop session, ssh -X or ssh -t, or tmux)"},
        FailureCase{"malformed_display", DisplaySetting::kMalformed, InputSetting::kText,
                    "clipin: cannot open the clipboard: DISPLAY is not a valid "
                    "display name: no-colon"},
        FailureCase{"no_such_screen", DisplaySetting::kNoSuchScreen, InputSetting::kText,
                    "clipin: cannot open the clipboard: the X server has no such "
                    "screen: {display}"},
        FailureCase{"wayland_without_runtime_dir", DisplaySetting::kWaylandWithoutRuntimeDir,
                    InputSetting::kText,
                    "clipin: cannot open the clipboard: WAYLAND_DISPLAY is set but "
                    "XDG_RUNTIME_DIR is not; DISPLAY is not set; no controlling "
                    "terminal (needs a desktop session, ssh -X or ssh -t, or tmux)"},
        FailureCase{"stdin_is_a_directory", DisplaySetting::kOurs, InputSetting::kDirectory,
                    "clipin: cannot read standard input: Is a directory"},
        FailureCase{"stdin_closed", DisplaySetting::kOurs, InputSetting::kClosed,
                    "clipin: cannot read standard input: Bad file descriptor"},
        // libXau would read either for ever.
        FailureCase{"authority_file_endless", DisplaySetting::kAuthorityEndless,
                    InputSetting::kText,
                    "clipin: cannot open the clipboard: cannot connect to the X server at "
                    "{display}: the X authority file {authority} is not a regular file"},
        FailureCase{"authority_file_a_fifo", DisplaySetting::kAuthorityFifo, InputSetting::kText,
                    "clipin: cannot open the clipboard: cannot connect to the X server at "
                    "{display}: the X authority file {authority} is not a regular file"},
        // The reason is the resolver thread's own errno.
        FailureCase{"host_name_lookup_unserved", DisplaySetting::kLookupUnserved,
                    InputSetting::kText,
                    "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; cannot "
                    "connect to the X server at {display}: Device or resource busy; no "
                    "controlling terminal (needs a desktop session, ssh -X or ssh -t, or tmux)"},
        // The X server's socket takes the last descriptor: none is left for handing it over.
        FailureCase{"four_descriptors", DisplaySetting::kOurs, InputSetting::kText,
                    "clipin: cannot open the clipboard: cannot hand the connection to the X "
                    "server at {display} to libxcb: Too many open files",
                    4},
        FailureCase{"five_descriptors", DisplaySetting::kOurs, InputSetting::kText,
                    "clipin: cannot open the clipboard: cannot hand the connection to the X "
                    "server at {display} to libxcb: Too many open files",
                    5}),
    [](const auto& info) { return std::string(info.param.name); });

// A sanitizer reserves far more address space than the limit allows, so there the limit
// would break the run rather than test it.
TEST_F(CommandTest, OutOfMemoryIsReportedAndChangesNothing) {
  const char* sanitized = std::getenv("CLIPIN_SANITIZED");
  if (sanitized != nullptr && std::string(sanitized) == "1") {
    GTEST_SKIP() << "address space limits do not work under the sanitizers";
  }
  BackgroundProcess owner = OwnClipboard("earlier text");
  TempDir dir;
  RunOptions options;
  options.argv = {"/bin/sh", "-c", "ulimit -v 200000; exec \"$CLIPIN\" \"touch $RAN\""};
  options.env = {{"CLIPIN", CLIPIN_BINARY},
                 {"RAN", dir.File("ran")},
                 {"DISPLAY", Display()},
                 {"WAYLAND_DISPLAY", std::nullopt}};
  options.stdin_source = StdinRepeat{std::string(63, 'a') + "\n", 400'000'000};
  options.hang_bound = std::chrono::seconds(60);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err, "clipin: out of memory\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "earlier text");
}

}  // namespace
}  // namespace clipin_test
