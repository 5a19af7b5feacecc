// A private Wine prefix on a private Xvfb, kept alive for the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace clipin_test {

// One prefix, one wineserver, one desktop: the Windows clipboard they hold is
// shared, so the tests using it run one after the other.
class WineSession {
 public:
  // Makes the prefix (Wine boots it on first use) and starts the keep-alive
  // in it. Throws std::runtime_error, with what Wine said, when it fails.
  WineSession();
  // Lets the keep-alive go and kills the prefix's wineserver.
  ~WineSession();
  WineSession(const WineSession&) = delete;
  WineSession& operator=(const WineSession&) = delete;

  const std::string& Display() const { return xvfb_.Display(); }

  // `wine <command...>` in this prefix; a Unix path names a Windows program.
  RunOptions WineOptions(std::vector<std::string> command, StdinSource in) const;
  // A batch file of `lines`, run by cmd.exe in the folder that holds
  // clipin.exe and the probes; its status is that of its last line.
  RunResult RunBatch(const std::vector<std::string>& lines, StdinSource in) const;
  // The Tk client reading the X CLIPBOARD, which Wine's desktop serves.
  RunResult TkPaste(const std::string& target) const;

  std::string ClipinExe() const { return bin_.File("clipin.exe"); }
  std::string ProbeExe() const { return bin_.File("clip_probe.exe"); }
  std::string CommandLineProbeExe() const { return bin_.File("command_line_probe.exe"); }
  std::string ConsoleProbeExe() const { return bin_.File("console_probe.exe"); }

 private:
  Xvfb xvfb_;
  TempDir prefix_;
  TempDir bin_;
  std::unique_ptr<BackgroundProcess> keep_alive_;
  // The keep-alive reads this pipe to its end: it ends when we close it or die.
  UniqueFd keep_alive_input_;
  mutable int batches_ = 0;
};

// Windows' name for a Unix path, through Wine's Z: drive.
std::string WindowsPath(const std::string& unix_path);

// Tests on the program's one session.
class WineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  static WineSession& Session();

  static RunResult RunClipin(std::vector<std::string> args, StdinSource in);
  static RunResult RunClipin(std::string text) {
    return RunClipin({}, StdinBytes{std::move(text)});
  }
  static RunOptions ProbeOptions(std::vector<std::string> args);
  static RunResult Probe(std::vector<std::string> args);
};

}  // namespace clipin_test
