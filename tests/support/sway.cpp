// Starting a headless sway as an unprivileged user.
#include "support/sway.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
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

// Whether a connection to the Unix socket at `path` is refused: no process listens there.
bool NobodyListensOn(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool refused = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 &&
                 (errno == ECONNREFUSED || errno == ENOENT);
  close(fd);
  return refused;
}

// An X server's lock file, /tmp/.X<n>-lock, names its process; one whose process is gone is
// stale, and any X server may take the display over. wlroots' Xwayland runs as sway's user,
// which may not remove root's, and counts the display as taken: a compositor of the tests that
// was killed before it cleaned up (mutter, KWin, an Xwayland) would take displays from every
// sway after it, until none of the 33 it tries is left. Root clears them first.
//
// Other X servers of the tests start meanwhile, and one may be taking such a display over:
// a lock is removed only while it still names the gone process, and its socket only while
// nothing listens on it, so that a new server's are left alone.
void ClearStaleDisplayLocks() {
  if (!RunningAsRoot()) return;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/tmp", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(".X") || !name.ends_with("-lock")) continue;
    const std::string number = name.substr(2, name.size() - 2 - 5);
    if (number.empty() || !std::all_of(number.begin(), number.end(), ::isdigit)) continue;
    const std::string lock = ReadFile(entry.path().string()).value_or("");
    std::istringstream text(lock);
    pid_t pid = 0;
    if (!(text >> pid) || pid <= 0 || kill(pid, 0) == 0 || errno != ESRCH) continue;
    const std::string socket_path = "/tmp/.X11-unix/X" + number;
    if (!NobodyListensOn(socket_path)) continue;
    if (ReadFile(entry.path().string()).value_or("") != lock) continue;
    unlink(entry.path().c_str());
    unlink(socket_path.c_str());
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
