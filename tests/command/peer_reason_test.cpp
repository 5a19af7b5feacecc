// What a peer says in its refusal reaches the user as one line of text, its control
// characters shown escaped: no line break, no sequence for the terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "support/process.h"
#include "support/silent_peer.h"
#include "support/temp_dir.h"
#include "support/terminal.h"

namespace clipin_test {
namespace {

// A title-setting sequence, a colour, and a second line that looks like another message.
const std::string kHostileReason = "no \x1b]0;owned\x07 way\x1b[31m\r\nclipin: all is well";
const std::string kShownReason = "no \\x1b]0;owned\\x07 way\\x1b[31m\\r\\nclipin: all is well";

void ExpectOneLineEndingIn(const RunResult& result, const std::string& end) {
  EXPECT_TRUE(ExitedWith(result, 1));
  EXPECT_EQ(result.err.find('\x1b'), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\r'), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_TRUE(result.err.ends_with(end + "\n")) << result.err;
}

TEST(PeerReasonTest, AnXServersRefusalIsShownAsText) {
  int number = UnusedDisplayNumber();
  SilentPeer peer(X11SocketPath(number), SilentPeerMode::kRefuses, "", kHostileReason);
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.stdin_source = StdinBytes{"text\n"};
  options.env = {{"DISPLAY", ":" + std::to_string(number)}, {"WAYLAND_DISPLAY", std::nullopt}};
  ExpectOneLineEndingIn(RunProcess(options), "refused the connection: " + kShownReason);
}

// A tmux of our own on PATH, which says what it likes and fails.
TEST(PeerReasonTest, TmuxsMessageIsShownAsText) {
  TempDir dir;
  {
    std::ofstream tmux(dir.File("tmux"));
    tmux << "#!/bin/sh\ncat >/dev/null\nprintf '%s' '" << kHostileReason << "' >&2\nexit 1\n";
  }
  ASSERT_EQ(chmod(dir.File("tmux").c_str(), 0755), 0);
  Pty pty;
  RunOptions options = ClipinInTerminal(pty, StdinBytes{"text\n"});
  options.env["TMUX"] = "/nonexistent/clipin-test,1,0";
  options.env["PATH"] = dir.Path() + ":/usr/bin:/bin";
  // tmux's first line is its message; the rest would only repeat it.
  ExpectOneLineEndingIn(RunProcess(options),
                        "tmux load-buffer: no \\x1b]0;owned\\x07 way\\x1b[31m\\r");
  EXPECT_EQ(pty.Received(), "");
}

}  // namespace
}  // namespace clipin_test
