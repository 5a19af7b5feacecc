// Starting a headless sway as an unprivileged user.
#include "support/sway.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

constexpr uid_t kNobody = 65534;
constexpr auto kStartWait = std::chrono::seconds(20);

bool RunningAsRoot() { return geteuid() == 0; }

void MakeDirectory(const std::string& path, mode_t mode, bool for_sway_user) {
  if (mkdir(path.c_str(), mode) != 0 || chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot make " + path);
  }
  if (for_sway_user && RunningAsRoot() && chown(path.c_str(), kNobody, kNobody) != 0) {
    throw std::runtime_error("cannot hand " + path + " to nobody");
  }
}

// An X server's lock file, /tmp/.X<n>-lock, names its process; one whose process is gone is
// stale, and any X server may take the display over. wlroots' Xwayland runs as sway's user,
// which may not remove root's, and counts the display as taken: a compositor of the tests that
// was killed before it cleaned up (mutter, KWin, an Xwayland) would take displays from every
// sway after it, until none of the 33 it tries is left. Root clears them first.
void ClearStaleDisplayLocks() {
  if (!RunningAsRoot()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
    const std::string number = name.substr(2, name.size() - 2 - 5);
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    std::istringstream text(ReadFile(entry.path().string()).value_or(""));
    pid_t pid = 0;
    if (!(text >> pid) || pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    unlink(entry.path().c_str());
    unlink(("/tmp/.X11-unix/X" + number).c_str());
  }
}

}  // namespace

std::vector<std::string> Sway::AsSwayUser() {
  if (!RunningAsRoot()) return {};
  return {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
}

Sway Sway::Start() {
  ClearStaleDisplayLocks();
  Sway sway;
  TempDir& dir = sway.dir_.emplace();
  // The unprivileged user must reach what lies inside.
  chmod(dir.Path().c_str(), 0755);
  const std::string runtime = dir.File("runtime");
  const std::string out = dir.File("out");
  MakeDirectory(runtime, 0700, true);
  MakeDirectory(out, 0700, true);
  // sway's first child tells us its sockets; the rename makes the file appear whole.
  const std::string names = out + "/names";
  {
    std::ofstream config(dir.File("config"));
    config << "xwayland enable\n"
           << "exec sh -c 'printf \"%s\\n%s\\n\" \"$WAYLAND_DISPLAY\" \"$DISPLAY\" > " << names
           << ".new && mv " << names << ".new " << names << "'\n";
  }
  chmod(dir.File("config").c_str(), 0644);
  std::filesystem::copy_file(TK_PASTE_SCRIPT, sway.TkPasteScript());
  chmod(sway.TkPasteScript().c_str(), 0644);

  RunOptions options;
  options.argv = AsSwayUser();
  for (const char* arg : {"/usr/bin/sway", "-c"}) options.argv.push_back(arg);
  options.argv.push_back(dir.File("config"));
  options.env = {{"XDG_RUNTIME_DIR", runtime},      {"HOME", out},
                 {"WLR_BACKENDS", "headless"},      {"WLR_LIBINPUT_NO_DEVICES", "1"},
                 {"WLR_RENDERER", "pixman"},        {"WAYLAND_DISPLAY", std::nullopt},
                 {"DISPLAY", std::nullopt},         {"SWAYSOCK", std::nullopt},
                 {"XDG_SESSION_TYPE", std::nullopt}};
  options.hang_bound = std::chrono::hours(24);  // lives as long as the suite
  BackgroundProcess& process = sway.process_.emplace(std::move(options));
  if (!PollUntil([&] { return FileExists(names); }, kStartWait)) {
    throw std::runtime_error("sway did not start: " + process.Stop().err);
  }
  std::istringstream lines(ReadFile(names).value_or(""));
  std::string wayland_name;
  std::getline(lines, wayland_name);
  std::getline(lines, sway.x_display_);
  if (wayland_name.empty() || sway.x_display_.empty()) {
    throw std::runtime_error("sway named no sockets: " + process.Stop().err);
  }
  sway.wayland_display_ = runtime + "/" + wayland_name;
  return sway;
}

}  // namespace clipin_test
