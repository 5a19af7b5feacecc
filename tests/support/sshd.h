// An sshd of our own on 127.0.0.1, with a throwaway host key and key login, and ssh to it.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace clipin_test {

// Logs in the user running the tests (root in CI) with a key of its own; forwards X11
// when asked to. The sessions get a home and an xauth file of their own, not the user's.
class Sshd {
 public:
  // Throws std::runtime_error, carrying what sshd said, when it does not come up.
  static Sshd Start(bool x11_forwarding);

  // `ssh <options> user@127.0.0.1 <command>` on this server, as a client on
  // `local_display` (empty: no DISPLAY) would run it, with no configuration but ours.
  RunOptions Ssh(const std::vector<std::string>& options, const std::string& local_display,
                 const std::string& command = "") const;

 private:
  Sshd(TempDir dir, BackgroundProcess process, int port)
      : dir_(std::move(dir)), process_(std::move(process)), port_(port) {}

  TempDir dir_;
  BackgroundProcess process_;
  int port_;
};

}  // namespace clipin_test
