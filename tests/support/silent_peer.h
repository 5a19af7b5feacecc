// A peer on a Unix socket that stops answering: an X server or compositor that hangs.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "support/process.h"

namespace clipin_test {

enum class SilentPeerMode {
  kSilent,           // accepts, reads everything, never writes a byte
  kRefuses,          // answers the X set-up with a refusal and `refusal` as its reason
  kRelaysSetUp,      // relays the X set-up to a real server, then falls silent
  kRelaysFirstBurst  // relays the set-up and the client's first requests, then falls silent
};

class SilentPeer {
 public:
  // Listens on `path` at once; `real_server` is the socket relayed to, if the mode relays.
  SilentPeer(std::string path, SilentPeerMode mode, std::string real_server = "",
             std::string refusal = "");
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

 private:
  void Serve();
  void Converse(int client);

  std::string path_;
  SilentPeerMode mode_;
  std::string real_server_;
  std::string refusal_;
  UniqueFd listener_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

// The socket of X display `number`, as libxcb looks for it.
std::string X11SocketPath(int number);

// A display number with no X server on it, its socket directory made.
int UnusedDisplayNumber();

}  // namespace clipin_test
