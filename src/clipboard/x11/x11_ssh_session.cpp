// Telling a display forwarded by ssh, and what of its session outlives the foreground.
#include "clipboard/x11/x11_ssh_session.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "clipboard/posix/process_watch.h"
#include "clipboard/x11/x11_clipboard_manager.h"
#include "clipboard/x11/x11_selection.h"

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

X11SessionBound BindToSshSession(const X11Selection& selection, const SshSessionOrigin& origin,
                                 const Deadline& deadline) {
  X11SessionBound bound;
  bound.selection_ = &selection;
  if (AskClipboardManagerForTargets(selection, deadline)) {
    bound.manager_ = X11SessionBound::Manager::kAskedForTargets;
    bound.targets_given_up_ = Deadline::Clock::now() + kPeerPatience;
  }
  if (origin.interactive) bound.leader_exit_ = WatchProcessExit(origin.session);
  return bound;
}

// A session that ends right after the copy (a script fed to `ssh -X host`)
// must not take the text with it while the manager is still fetching it.
void X11SessionBound::LeaderExited(Clock::time_point now) {
  leader_exit_.Reset();
  leader_exited_ = true;
  if (manager_ == Manager::kAskedToSave)
    save_given_up_ = std::max(save_given_up_, now + kPeerPatience);
}

void X11SessionBound::Handle(const xcb_generic_event_t& event, Clock::time_point now) {
  if ((event.response_type & 0x7f) != XCB_SELECTION_NOTIFY) return;
  auto& notify = reinterpret_cast<const xcb_selection_notify_event_t&>(event);
  // An answer after its time is not waited for, and is not taken either.
  if (manager_ == Manager::kAskedForTargets && now < targets_given_up_ &&
      IsClipboardManagerTargetsAnswer(*selection_, notify)) {
    if (!ClipboardManagerSaves(*selection_, notify, Deadline::FromNow())) {
      manager_ = Manager::kNone;
      return;
    }
    AskClipboardManagerToSave(*selection_);
    manager_ = Manager::kAskedToSave;
    save_given_up_ = Clock::now() + kPeerPatience;
  } else if (manager_ == Manager::kAskedToSave &&
             IsClipboardManagerSaveAnswer(*selection_, notify)) {
    manager_ = Manager::kNone;
  }
}

X11SessionBound::Clock::time_point X11SessionBound::ManagerGivenUp() const {
  return manager_ == Manager::kAskedForTargets ? targets_given_up_ : save_given_up_;
}

bool X11SessionBound::Over(Clock::time_point now) const {
  return leader_exited_ && (manager_ == Manager::kNone || now >= ManagerGivenUp());
}

int X11SessionBound::MillisecondsLeft(Clock::time_point now) const {
  if (!leader_exited_ || manager_ == Manager::kNone) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(ManagerGivenUp() - now).count();
  return static_cast<int>(std::max<decltype(left)>(left, 0));
}
