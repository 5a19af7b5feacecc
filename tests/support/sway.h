// A private headless sway with its Xwayland, for the Wayland tests.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace clipin_test {

// sway in its headless back end, stopped when this goes away. sway refuses to run as root,
// so under root it runs as nobody, with a runtime directory of that user's.
class Sway {
 public:
  // Throws std::runtime_error, carrying what sway said, when it does not come up.
  static Sway Start();

  // The compositor's socket as an absolute path, good for WAYLAND_DISPLAY from any user.
  const std::string& WaylandDisplay() const { return wayland_display_; }
  // Its Xwayland's DISPLAY, which admits clients of sway's own user only.
  const std::string& XDisplay() const { return x_display_; }
  pid_t Pid() const { return process_->Pid(); }
  // The Tk paste client, copied where sway's user can read it wherever the checkout is.
  std::string TkPasteScript() const { return dir_->File("tk_paste.py"); }

  // The argv prefix that runs a program as sway's user (empty when that is us).
  static std::vector<std::string> AsSwayUser();

 private:
  Sway() = default;

  std::optional<TempDir> dir_;
  std::optional<BackgroundProcess> process_;
  std::string wayland_display_;
  std::string x_display_;
};

}  // namespace clipin_test
