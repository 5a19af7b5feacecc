// A private Xvfb on a free display.
#pragma once

#include <sys/types.h>

#include <string>

#include "support/process.h"

namespace clipin_test {

// An Xvfb of our own, stopped when this goes away.
class Xvfb {
 public:
  // Throws std::runtime_error, carrying what Xvfb said, when no display comes up. With `tcp`
  // it also listens on TCP, for display names that reach it by an address; tests connect
  // to it on the loopback addresses alone.
  static Xvfb Start(bool tcp = false);

  const std::string& Display() const { return display_; }
  pid_t Pid() const { return process_.Pid(); }

 private:
  Xvfb(BackgroundProcess process, std::string display)
      : process_(std::move(process)), display_(std::move(display)) {}

  BackgroundProcess process_;
  std::string display_;
};

}  // namespace clipin_test
