// Xvfb with Tk as its reader, sway with our data-control reader, and the desktops with GTK,
// behind one face.
#include "support/server_peer.h"

#include <gtest/gtest.h>

#include "support/detached_server.h"

namespace clipin_test {

// Starts one of two display servers and builds the commands that write and read its clipboard.
// Start fills exactly one of the two optionals, and the other methods choose their display
// variable by which one is set. RunClipin and Read each run a child to its end through RunProcess.
void PrintTo(PeerKind kind, std::ostream* os) { *os << PeerName(kind); }

std::string PeerName(PeerKind kind) {
  switch (kind) {
    case PeerKind::kXvfb:
      return "Xvfb";
    case PeerKind::kSway:
      return "Sway";
    case PeerKind::kMutter:
      return DesktopName(DesktopKind::kMutter);
    case PeerKind::kKwin:
      return DesktopName(DesktopKind::kKwin);
    case PeerKind::kWeston:
      return DesktopName(DesktopKind::kWeston);
  }
  return "?";
}

ServerPeer ServerPeer::Start(PeerKind kind) {
  ServerPeer peer(kind);
  switch (kind) {
    case PeerKind::kXvfb:
      peer.xvfb_.emplace(Xvfb::Start());
      break;
    case PeerKind::kSway:
      peer.sway_.emplace(Sway::Start());
      break;
    case PeerKind::kMutter:
      peer.desktop_.emplace(Desktop::Start(DesktopKind::kMutter));
      break;
    case PeerKind::kKwin:
      peer.desktop_.emplace(Desktop::Start(DesktopKind::kKwin));
      break;
    case PeerKind::kWeston:
      peer.desktop_.emplace(Desktop::Start(DesktopKind::kWeston));
      break;
  }
  return peer;
}

pid_t ServerPeer::Pid() const {
  if (xvfb_) return xvfb_->Pid();
  return sway_ ? sway_->Pid() : desktop_->Pid();
}

RunOptions ServerPeer::ClipinOptions(std::vector<std::string> args, StdinSource in) const {
  RunOptions options;
  options.argv = {CLIPIN_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.stdin_source = std::move(in);
  options.env = {{"TMUX", std::nullopt}, {"STY", std::nullopt}};
  if (xvfb_) {
    options.env["DISPLAY"] = xvfb_->Display();
    options.env["WAYLAND_DISPLAY"] = std::nullopt;
  } else if (desktop_) {
    // The whole session, as a terminal of that desktop has it: clipin picks the back end.
    options.env.merge(desktop_->SessionEnvironment());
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
  // Tk gives STRING back as the bytes sent; our reader passes the pipe's bytes on, and GTK
  // those of the one type asked for. Both types are offered for every text, UTF-8 or not.
  if (xvfb_) {
    return "DISPLAY=" + xvfb_->Display() + " /usr/bin/python3 -I '" TK_PASTE_SCRIPT "' STRING";
  }
  if (desktop_) {
    return "GDK_BACKEND=wayland WAYLAND_DISPLAY='" + desktop_->WaylandDisplay() +
           "' XDG_RUNTIME_DIR='" + desktop_->RuntimeDir() +
           "' /usr/bin/python3 -I '" GTK_PASTE_SCRIPT "' 'text/plain;charset=utf-8'";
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
  if (xvfb_) return FindServersFor("DISPLAY=" + xvfb_->Display(), Pid());
  return FindServersFor(
      "WAYLAND_DISPLAY=" + (sway_ ? sway_->WaylandDisplay() : desktop_->WaylandDisplay()), Pid());
}

}  // namespace clipin_test
