// The standard data-control protocol, ext, which Debian's sway lacks: on a small compositor of
// our own that offers both, clipin takes ext, and the text read through it is exact.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/text_cases.h"

namespace clipin_test {
namespace {

std::string Hex(const std::string& bytes) {
  std::string hex;
  char digits[3];
  for (unsigned char byte : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", byte);
    hex += digits;
  }
  return hex;
}

TEST(ExtDataControl, PreferredOverWlrAndReadExactly) {
  TempDir runtime;
  RunOptions compositor_options;
  compositor_options.argv = {BARE_COMPOSITOR_BINARY, "wayland-both", "--data-control"};
  compositor_options.env = {{"XDG_RUNTIME_DIR", runtime.Path()}};
  BackgroundProcess compositor(std::move(compositor_options));
  ASSERT_TRUE(compositor.WaitForOutput("ready\n", std::chrono::seconds(20)))
      << compositor.ErrSoFar();

  const std::string text = MakeKeptBytes(200'000) + "\nlast line";
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.stdin_source = StdinBytes{text};
  options.env = {{"WAYLAND_DISPLAY", "wayland-both"},
                 {"XDG_RUNTIME_DIR", runtime.Path()},
                 {"DISPLAY", std::nullopt},
                 {"TMUX", std::nullopt},
                 {"STY", std::nullopt}};
  options.new_session = true;
  RunResult result = RunProcess(options);
  EXPECT_TRUE(ExitedWith(result, 0));
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(compositor.WaitForOutput("selection " + Hex(text) + "\n", std::chrono::seconds(10)))
      << "the compositor did not read the text through ext";
  RunResult stopped = compositor.Stop();
  EXPECT_EQ(stopped.out.find("bound wlr"), std::string::npos) << "clipin bound the wlr manager";
}

}  // namespace
}  // namespace clipin_test
