// A private headless sway per test suite, with its Xwayland, for the Wayland tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace clipin_test {

// sway in its headless back end, stopped when this goes away. sway refuses to run as root,
// so under root it runs as nobody, with a runtime directory of that user's.
class Sway {
 public:
  // Throws std::runtime_error, carrying what sway said, when it does not come up.
  static Sway Start();

  // The compositor's socket as an absolute path, good for WAYLAND_DISPLAY from any user.
  const std::string& WaylandDisplay() const { return wayland_display_; }
  // Its Xwayland's DISPLAY, which admits clients of sway's own user only.
  const std::string& XDisplay() const { return x_display_; }
  pid_t Pid() const { return process_->Pid(); }
  // The Tk paste client, copied where sway's user can read it wherever the checkout is.
  std::string TkPasteScript() const { return dir_->File("tk_paste.py"); }

  // The argv prefix that runs a program as sway's user (empty when that is us).
  static std::vector<std::string> AsSwayUser();

 private:
  Sway() = default;

  std::optional<TempDir> dir_;
  std::optional<BackgroundProcess> process_;
  std::string wayland_display_;
  std::string x_display_;
};

// Background servers clipin started on `sway`: clipin's executable, that WAYLAND_DISPLAY,
// in a session other than ours that it does not lead, started after sway, and not yet exited.
std::vector<pid_t> FindServersOn(const Sway& sway);

// Tests that share one sway per suite.
class SwayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static const Sway& Compositor() { return *sway_; }

  // clipin on this suite's compositor, with neither DISPLAY nor a terminal to fall back on.
  static RunOptions ClipinOptions(std::vector<std::string> args, StdinSource in);
  static RunResult RunClipin(std::string text);

  // Our own data-control reader (see peers/wayland/), with `args`.
  static RunOptions ReaderOptions(std::vector<std::string> args);
  static RunResult Read(const std::string& type = "text/plain;charset=utf-8");

  // Tk reading CLIPBOARD as `target` through sway's Xwayland, from a window of its own that
  // has the focus: wlroots answers X clients only while one of theirs is focused.
  static RunResult TkPaste(const std::string& target = "UTF8_STRING");

  static std::vector<pid_t> FindServers() { return FindServersOn(*sway_); }

 private:
  static inline std::optional<Sway> sway_;
  static inline std::string start_error_;
};

}  // namespace clipin_test
