// A peer on a Unix socket that stops answering: an X server or compositor that hangs.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "support/process.h"

namespace clipin_test {

enum class SilentPeerMode {
  kSilent,            // accepts, reads everything, never writes a byte
  kBacklogFull,       // never accepts, its listen queue full: a client's connect() itself waits
  kRefuses,           // answers the X set-up with a refusal and `refusal` as its reason
  kBadSetUp,          // answers the X set-up with a reply whose counts run far past its end
  kRelaysSetUp,       // relays the X set-up to a real server, then falls silent
  kRelaysFirstBurst,  // relays the set-up and the client's first requests, then falls silent
  kDelays,            // relays everything, each way a second late: a slow ssh link
  kHoldsAnswers,      // relays the set-up, then the client's requests, but no answer until
                      // Release()
  kPacesReplies,      // relays everything, but each reply comes 0.8 s after the one before it,
                      // as an X server that takes its time over each request
  kGrowsSetUp         // relays everything, the set-up reply grown to the largest the protocol
                      // allows by one more screen, of many visuals, past any socket's buffer
};

class SilentPeer {
 public:
  // Listens on `path` at once; `real_server` is the socket relayed to, if the mode relays.
  SilentPeer(std::string path, SilentPeerMode mode, std::string real_server = "",
             std::string refusal = "");
  ~SilentPeer();
  SilentPeer(const SilentPeer&) = delete;
  SilentPeer& operator=(const SilentPeer&) = delete;

  // kHoldsAnswers: the answers held so far, and all after them, go on to the client.
  void Release() { released_ = true; }
  // The connections accepted so far.
  int Accepted() const { return accepted_; }

 private:
  void Serve();
  void Converse(int client);
  void Relay(int from, int to, std::chrono::milliseconds delay, const std::atomic<bool>* gate);
  void PaceReplies(int from, int to, std::chrono::milliseconds gap, bool little_endian);

  std::string path_;
  SilentPeerMode mode_;
  std::string real_server_;
  std::string refusal_;
  UniqueFd listener_;
  UniqueFd queued_;  // kBacklogFull: the connection that fills the queue
  std::atomic<bool> stop_ = false;
  std::atomic<bool> released_ = false;
  std::atomic<int> accepted_ = 0;
  std::thread thread_;
};

// The socket of X display `number`, as libxcb looks for it.
std::string X11SocketPath(int number);

// A display number with no X server on it, its socket directory made.
int UnusedDisplayNumber();

}  // namespace clipin_test
