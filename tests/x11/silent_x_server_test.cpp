// X servers that stop answering, or refuse: clipin gives up in time, with one line, and
// leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "support/files.h"
#include "support/process.h"
#include "support/silent_peer.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "support/xvfb.h"

namespace clipin_test {
namespace {

struct SilentXCase {
  const char* name;
  SilentPeerMode mode;
  const char* reason;  // after "cannot open the clipboard: the X server at :N "
};

void PrintTo(const SilentXCase& c, std::ostream* os) { *os << c.name; }

class SilentXServerTest : public XvfbTest, public ::testing::WithParamInterface<SilentXCase> {
 protected:
  void SetUp() override {
    XvfbTest::SetUp();
    // clipin's server, if one were left, would come to us and show up below.
    ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  // clipin processes of ours still running: servers come to their subreaper.
  static std::vector<pid_t> ClipinChildren() {
    static const std::string binary = std::filesystem::canonical(CLIPIN_BINARY).string();
    std::vector<pid_t> found;
    for (pid_t pid : ListPids()) {
      auto stat = ReadProcStat(pid);
      if (!stat || stat->ppid != getpid() || stat->state == 'Z') continue;
      if (ReadLink("/proc/" + std::to_string(pid) + "/exe") == binary) found.push_back(pid);
    }
    return found;
  }
};

TEST_P(SilentXServerTest, GivesUpWithOneLineAndChangesNothing) {
  const SilentXCase& c = GetParam();
  BackgroundProcess owner = OwnClipboard("earlier text");
  int number = UnusedDisplayNumber();
  std::string real = X11SocketPath(std::stoi(Display().substr(1)));
  SilentPeer peer(X11SocketPath(number), c.mode, real, "go away, not authorised");
  TempDir dir;
  RunOptions options = ClipinOptions({"touch " + dir.File("ran")}, StdinBytes{"new text\n"});
  options.env["DISPLAY"] = ":" + std::to_string(number);
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err, "clipin: cannot open the clipboard: the X server at :" +
                            std::to_string(number) + " " + c.reason + "\n");
  EXPECT_FALSE(FileExists(dir.File("ran")));
  EXPECT_EQ(Paste().out, "earlier text");
  EXPECT_TRUE(PollUntil([] { return ClipinChildren().empty(); }, std::chrono::seconds(3)))
      << "a clipin server was left running";
}

INSTANTIATE_TEST_SUITE_P(
    Peers, SilentXServerTest,
    ::testing::Values(SilentXCase{"never_answers", SilentPeerMode::kSilent,
                                  "did not answer within 5 s"},
                      SilentXCase{"answers_the_set_up_then_stops", SilentPeerMode::kRelaysSetUp,
                                  "did not answer within 5 s"},
                      // The detached server's own wait, for the ownership it asked for.
                      SilentXCase{"stops_once_the_server_asks_for_the_clipboard",
                                  SilentPeerMode::kRelaysFirstBurst, "did not answer within 5 s"},
                      SilentXCase{"refuses_the_connection", SilentPeerMode::kRefuses,
                                  "refused the connection: go away, not authorised"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
