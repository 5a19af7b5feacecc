// A peer whose clipboard clipin serves from a detached server, Xvfb, sway or a desktop, behind
// one face.
#pragma once

#include <sys/types.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "support/desktop.h"
#include "support/process.h"
#include "support/sway.h"
#include "support/xvfb.h"

namespace clipin_test {

enum class PeerKind { kXvfb, kSway, kMutter, kKwin, kWeston };

void PrintTo(PeerKind kind, std::ostream* os);
std::string PeerName(PeerKind kind);

class ServerPeer {
 public:
  // Throws std::runtime_error when the peer does not come up.
  static ServerPeer Start(PeerKind kind);

  PeerKind Kind() const { return kind_; }
  // The X server's or the compositor's process.
  pid_t Pid() const;
  // The peer itself, of the kind it was started as.
  const Xvfb& XServer() const { return *xvfb_; }
  const Sway& Compositor() const { return *sway_; }
  const Desktop& Session() const { return *desktop_; }

  // clipin on this peer alone: no other display, no terminal to fall back on.
  RunOptions ClipinOptions(std::vector<std::string> args, StdinSource in) const;
  RunResult RunClipin(std::string text) const;
  // A shell command that prints the clipboard's text as it is, byte for byte.
  std::string ReadCommand() const;
  RunResult Read() const;
  // Background servers clipin started on this peer: clipin's executable, this peer's DISPLAY
  // or WAYLAND_DISPLAY, in a session other than ours that it does not lead, started after
  // the peer, and not yet exited.
  std::vector<pid_t> FindServers() const;

 private:
  explicit ServerPeer(PeerKind kind) : kind_(kind) {}

  PeerKind kind_;
  std::optional<Xvfb> xvfb_;
  std::optional<Sway> sway_;
  std::optional<Desktop> desktop_;
};

}  // namespace clipin_test
