// Xvfb with Tk as its reader, and sway with our data-control reader, behind one face.
#include "support/server_peer.h"

#include <gtest/gtest.h>

#include "support/detached_server.h"

namespace clipin_test {

void PrintTo(PeerKind kind, std::ostream* os) { *os << PeerName(kind); }

std::string PeerName(PeerKind kind) { return kind == PeerKind::kXvfb ? "Xvfb" : "Sway"; }

ServerPeer ServerPeer::Start(PeerKind kind) {
  ServerPeer peer(kind);
  if (kind == PeerKind::kXvfb) {
    peer.xvfb_.emplace(Xvfb::Start());
  } else {
    peer.sway_.emplace(Sway::Start());
  }
  return peer;
}

pid_t ServerPeer::Pid() const { return xvfb_ ? xvfb_->Pid() : sway_->Pid(); }

RunOptions ServerPeer::ClipinOptions(std::vector<std::string> args, StdinSource in) const {
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_source = std::move(in);
  options.env = {{"TMUX", std::nullopt}, {"STY", std::nullopt}};
  if (xvfb_) {
    options.env["DISPLAY"] = xvfb_->Display();
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
  } else {
    options.env["WAYLAND_DISPLAY"] = sway_->WaylandDisplay();
    options.env["DISPLAY"] = std::nullopt;
  }
  options.new_session = true;
  return options;
}

RunResult ServerPeer::RunClipin(std::string text) const {
  return RunProcess(ClipinOptions({}, StdinBytes{std::move(text)}));
}

std::string ServerPeer::ReadCommand() const {
  // Tk gives STRING back as the bytes sent; our reader passes the pipe's bytes on. Both
  // types are offered for every text, UTF-8 or not.
  if (xvfb_) {
    return "DISPLAY=" + xvfb_->Display() + " /usr/bin/python3 -I '" TK_PASTE_SCRIPT "' STRING";
  }
  return "WAYLAND_DISPLAY='" + sway_->WaylandDisplay() +
         "' '" WAYLAND_READER_BINARY "' 'text/plain'";
}

RunResult ServerPeer::Read() const {
  RunOptions options;
  options.argv = {"/bin/sh", "-c", ReadCommand()};
  options.hang_bound = std::chrono::seconds(60);
  return RunProcess(options);
}

std::vector<pid_t> ServerPeer::FindServers() const {
  return FindServersFor(
      xvfb_ ? "DISPLAY=" + xvfb_->Display() : "WAYLAND_DISPLAY=" + sway_->WaylandDisplay(), Pid());
}

}  // namespace clipin_test
