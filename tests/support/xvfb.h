// A private Xvfb per test suite, with helpers to run clipin and the Tk paste client on it.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"

namespace clipin_test {

// An Xvfb of our own, stopped when this goes away.
class Xvfb {
 public:
  // Throws std::runtime_error, carrying what Xvfb said, when no display comes up.
  static Xvfb Start();

  const std::string& Display() const { return display_; }
  pid_t Pid() const { return process_.Pid(); }

 private:
  Xvfb(BackgroundProcess process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}

  BackgroundProcess process_;
  std::string display_;
};

// Background servers clipin started on `xvfb`'s display: clipin's executable, that
// DISPLAY, in a session other than ours that it does not lead, started after the Xvfb, and
// not yet exited.
std::vector<pid_t> FindServersOn(const Xvfb& xvfb);

// Tests that share one Xvfb per suite. The clipin servers left behind exit on their own
// once it is gone.
class XvfbTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;

  static const std::string& Display() { return xvfb_->Display(); }

  static RunOptions ClipinOptions(std::vector<std::string> args, StdinSource in);
  static RunResult RunClipin(std::vector<std::string> args, StdinSource in);
  static RunResult RunClipin(std::string text) {
    return RunClipin({}, StdinBytes{std::move(text)});
  }

  // The Tk client reading CLIPBOARD as `target`.
  static RunOptions PasteOptions(const std::string& target = "STRING");
  static RunResult Paste(const std::string& target = "STRING");
  // A Tk client owning CLIPBOARD with `text`, returned once it owns it; throws if it never does.
  static BackgroundProcess OwnClipboard(const std::string& text);

  // The background servers on this suite's display.
  static std::vector<pid_t> FindServers();

 private:
  static inline std::optional<Xvfb> xvfb_;
  static inline std::string start_error_;
};

}  // namespace clipin_test
