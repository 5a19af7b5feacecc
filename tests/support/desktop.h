// The desktops users run, as private headless sessions: GNOME's mutter, KDE's KWin and weston,
// each with its Xwayland.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "support/process.h"
#include "support/temp_dir.h"
#include "support/xvfb.h"

namespace clipin_test {

enum class DesktopKind { kMutter, kKwin, kWeston };

std::string DesktopName(DesktopKind kind);

struct DesktopOptions {
  // Without it mutter runs with --no-x11, as a session without any X server; the others
  // always have theirs.
  bool xwayland = true;
};

// A compositor of `kind` in a runtime directory of its own, stopped with everything it
// started when this goes away.
class Desktop {
 public:
  // Throws std::runtime_error, carrying what the compositor said, when it does not come up.
  static Desktop Start(DesktopKind kind, DesktopOptions options = {});

  DesktopKind Kind() const { return kind_; }
  pid_t Pid() const { return process_->Pid(); }
  const std::string& RuntimeDir() const { return runtime_; }
  // The compositor's socket as an absolute path.
  const std::string& WaylandDisplay() const { return wayland_display_; }
  // Its Xwayland's DISPLAY and the authority file that admits us there (either may be empty).
  const std::string& XDisplay() const { return x_display_; }
  const std::string& XAuthority() const { return x_authority_; }

  // The variables a client of this session has: WAYLAND_DISPLAY, DISPLAY, XAUTHORITY and
  // XDG_RUNTIME_DIR, the missing ones removed.
  std::map<std::string, std::optional<std::string>> SessionEnvironment() const;

 private:
  explicit Desktop(DesktopKind kind) : kind_(kind) {}
  static Desktop StartOnce(DesktopKind kind, DesktopOptions options);

  // Ends the session's process group, the compositor's helpers and Xwayland included, before
  // the compositor itself is stopped.
  struct GroupStop {
    pid_t group = 0;
    GroupStop() = default;
    GroupStop(GroupStop&& other) noexcept : group(std::exchange(other.group, 0)) {}
    GroupStop& operator=(GroupStop&& other) noexcept {
      std::swap(group, other.group);
      return *this;
    }
    ~GroupStop();
  };

  DesktopKind kind_;
  std::optional<TempDir> dir_;
  std::optional<Xvfb> xvfb_;  // weston's own display: its X11 back end is the one with a seat
  std::optional<BackgroundProcess> process_;
  GroupStop group_;  // after process_, so that it goes first
  std::string runtime_;
  std::string wayland_display_;
  std::string x_display_;
  std::string x_authority_;
};

}  // namespace clipin_test
