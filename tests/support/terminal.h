// A pseudo-terminal of the test's own, for clipin to write its sequence to or read typing from.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/process.h"

namespace clipin_test {

// Raw passes bytes as they are; cooked is a terminal as a user has it: echo, Ctrl-D ends
// a read, the return key gives a line feed.
enum class PtyMode { kRaw, kCooked };

// Read all along, so that a large sequence never blocks its writer, unless it is made as
// one that never reads.
class Pty {
 public:
  explicit Pty(PtyMode mode = PtyMode::kRaw, bool reads = true);
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  int Slave() const { return slave_.Get(); }
  // Keys typed on the terminal.
  bool Type(const std::string& keys);
  // As when the terminal's window is closed: its side goes away.
  void HangUp();
  // What reached the terminal so far, once nothing more has come for a tenth of a second.
  std::string Received();

 private:
  void ReadAll();

  UniqueFd master_, slave_;
  std::thread reader_;
  std::atomic<bool> stop_ = false;
  std::mutex mutex_;
  std::string received_;
};

// The text an OSC 52 "set clipboard" sequence carries, or why it is not one.
std::string DecodeOsc52(const std::string& sequence);

// The text of the first OSC 52 sequence within what a terminal received (echoed typing
// around it, say); nullopt when it holds none.
std::optional<std::string> Osc52TextIn(const std::string& received);

// clipin with `pty` as its controlling terminal and nothing else to serve it.
RunOptions ClipinInTerminal(const Pty& pty, StdinSource in, std::vector<std::string> args = {});

}  // namespace clipin_test
