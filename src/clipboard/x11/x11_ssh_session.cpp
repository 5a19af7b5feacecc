// Telling a display forwarded by ssh, and what of its session outlives the foreground.
#include "clipboard/x11/x11_ssh_session.h"

#include <unistd.h>

#include "clipboard/posix/process_watch.h"
#include "clipboard/x11/x11_clipboard_manager.h"

bool IsTcpDisplayName(std::string_view display) {
  if (display.starts_with('/')) return false;
  if (auto slash = display.find('/'); slash != std::string_view::npos) {
    std::string_view protocol = display.substr(0, slash);
    if (protocol != "tcp" && protocol != "inet" && protocol != "inet6") return false;
    display.remove_prefix(slash + 1);
  }
  auto colon = display.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == display.size()) return false;
  std::string_view host = display.substr(0, colon);
  return !host.empty() && host != "unix" && !host.ends_with(':');
}

bool IsSshForwardedDisplay(const char* ssh_connection, const char* display) {
  return ssh_connection != nullptr && *ssh_connection != '\0' && display != nullptr &&
         IsTcpDisplayName(display);
}

SshSessionOrigin CurrentSshSessionOrigin() {
  SshSessionOrigin origin;
  origin.session = getsid(0);
  origin.interactive = origin.session > 0 && IsLoginShell(origin.session);
  return origin;
}

UniqueFd BindToSshSession(const X11Selection& selection, const SshSessionOrigin& origin,
                          const Deadline& deadline) {
  AskClipboardManagerToSave(selection, deadline);
  if (!origin.interactive) return UniqueFd();
  return WatchProcessExit(origin.session);
}
