// Starting mutter, KWin and weston headless, each in a session of its own.
#include "support/desktop.h"

#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/files.h"
#include "support/proc_info.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// A compositor, its Xwayland and, for mutter, the virtual keyboard take a few seconds on an
// idle machine; the bound leaves room for two busy cores.
constexpr auto kStartWait = std::chrono::seconds(90);
constexpr const char* kSocketName = "wayland-clipin";

void MakePrivateDirectory(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0) throw std::runtime_error("cannot make " + path);
}

// The session's first client writes what it was given, whole once the rename is done.
void WriteNamesScript(const std::string& script, const std::string& names) {
  {
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "printf '%s\\n%s\\n%s\\n' \"$WAYLAND_DISPLAY\" \"$DISPLAY\" \"$XAUTHORITY\" > " << names
        << ".new && mv " << names << ".new " << names << "\n";
  }
  chmod(script.c_str(), 0755);
}

// The installed kwin_wayland carries the file capability cap_sys_resource, which a sandbox
// may refuse at exec; a copy carries none. Qt finds KWin's platform plugin by the name.
std::string CopyOfKwin(const std::string& dir) {
  MakePrivateDirectory(dir);
  const std::string copy = dir + "/kwin_wayland";
  std::filesystem::copy_file("/usr/bin/kwin_wayland", copy);
  chmod(copy.c_str(), 0755);
  return copy;
}

}  // namespace

std::string DesktopName(DesktopKind kind) {
  switch (kind) {
    case DesktopKind::kMutter:
      return "Mutter";
    case DesktopKind::kKwin:
      return "KWin";
    case DesktopKind::kWeston:
      return "Weston";
  }
  return "?";
}

namespace {

// KWin writes its settings as it ends: the session's directory is removed only once every
// process of its group has ended, or it would be made again under a name no test removes.
// A member still there after this is killed.
constexpr auto kGroupEndWait = std::chrono::seconds(10);

bool HasLiveMembers(pid_t group) {
  for (pid_t pid : ListPids()) {
    auto stat = ReadProcStat(pid);
    if (stat && stat->process_group == group && !IsGone(pid)) return true;
  }
  return false;
}

}  // namespace

Desktop::GroupStop::~GroupStop() {
  if (group <= 0) return;
  kill(-group, SIGTERM);
  if (!PollUntil([this] { return !HasLiveMembers(group); }, kGroupEndWait)) {
    kill(-group, SIGKILL);
  }
}

namespace {

// The session came up but its Xwayland did not answer its first client.
struct XwaylandDidNotStart : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// An Xwayland started for its first client answers within a second or two; this leaves room
// for two busy cores under the sanitizers, and for a second session within a test's time.
constexpr auto kXwaylandStartWait = std::chrono::seconds(30);

}  // namespace

// Now and then, on two busy cores and under the sanitizers, mutter starts no Xwayland for the
// session's first X client, which then waits for ever for its set-up. One such session is
// stopped and a new one started, once, before the suite is failed.
Desktop Desktop::Start(DesktopKind kind, DesktopOptions options) {
  try {
    return StartOnce(kind, options);
  } catch (const XwaylandDidNotStart&) {
  }
  return StartOnce(kind, options);
}

Desktop Desktop::StartOnce(DesktopKind kind, DesktopOptions desktop_options) {
  Desktop desktop(kind);
  TempDir& dir = desktop.dir_.emplace();
  desktop.runtime_ = dir.File("runtime");
  MakePrivateDirectory(desktop.runtime_);
  MakePrivateDirectory(dir.File("home"));
  const std::string names = dir.File("names");
  const std::string script = dir.File("names.sh");
  WriteNamesScript(script, names);

  RunOptions options;
  options.env = {{"XDG_RUNTIME_DIR", desktop.runtime_}, {"HOME", dir.File("home")},
                 {"WAYLAND_DISPLAY", std::nullopt},     {"DISPLAY", std::nullopt},
                 {"XAUTHORITY", std::nullopt},          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                 {"XDG_SESSION_TYPE", std::nullopt},    {"XDG_CURRENT_DESKTOP", std::nullopt},
                 {"QT_QPA_PLATFORM", std::nullopt},     {"GDK_BACKEND", std::nullopt}};
  switch (kind) {
    case DesktopKind::kMutter:
      // Headless mutter gives no client the clipboard until the seat has a keyboard: the
      // session's first client adds one through mutter's remote-desktop interface, then
      // writes the names.
      options.argv = {
          "/usr/bin/dbus-run-session", "--",      "/usr/bin/mutter", "--headless", "--wayland",
          "--virtual-monitor",         "1024x768"};
      if (!desktop_options.xwayland) options.argv.push_back("--no-x11");
      for (const std::string& arg :
           {std::string("--"), std::string("/usr/bin/python3"), std::string("-I"),
            std::string(MUTTER_KEYBOARD_SCRIPT), names}) {
        options.argv.push_back(arg);
      }
      options.env["GSETTINGS_BACKEND"] = "memory";
      break;
    case DesktopKind::kKwin:
      options.argv = {"/usr/bin/dbus-run-session",
                      "--",
                      CopyOfKwin(dir.File("bin")),
                      "--virtual",
                      "--xwayland",
                      "--socket",
                      kSocketName,
                      "--width",
                      "1024",
                      "--height",
                      "768",
                      script};
      break;
    case DesktopKind::kWeston: {
      // Its headless back end has no seat, and exits when an X client takes the clipboard.
      desktop.xvfb_.emplace(Xvfb::Start());
      const std::string config = dir.File("weston.ini");
      {
        std::ofstream out(config);
        out << "[core]\nxwayland=true\nidle-time=0\n"
            << "[autolaunch]\npath=" << script << "\n";
      }
      options.argv = {"/usr/bin/weston",
                      "-B",
                      "x11-backend.so",
                      "-c",
                      config,
                      std::string("--socket=") + kSocketName};
      options.env["DISPLAY"] = desktop.xvfb_->Display();
      break;
    }
  }
  options.own_process_group = true;
  options.hang_bound = std::chrono::hours(24);  // lives as long as the suite
  BackgroundProcess& process = desktop.process_.emplace(std::move(options));
  desktop.group_.group = process.Pid();
  if (!PollUntil([&] { return FileExists(names); }, kStartWait)) {
    throw std::runtime_error(DesktopName(kind) + " did not start: " + process.Stop().err);
  }
  std::istringstream lines(ReadFile(names).value_or(""));
  std::string wayland_name;
  std::getline(lines, wayland_name);
  std::getline(lines, desktop.x_display_);
  std::getline(lines, desktop.x_authority_);
  if (wayland_name.empty() || (desktop_options.xwayland && desktop.x_display_.empty())) {
    throw std::runtime_error(DesktopName(kind) + " named no sockets: " + process.Stop().err);
  }
  desktop.wayland_display_ =
      wayland_name[0] == '/' ? wayland_name : desktop.runtime_ + "/" + wayland_name;
  // mutter hands its authority file to the X clients it starts, not to the session's first.
  if (kind == DesktopKind::kMutter && desktop.x_authority_.empty()) {
    for (const auto& entry : std::filesystem::directory_iterator(desktop.runtime_)) {
      if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
        desktop.x_authority_ = entry.path().string();
      }
    }
  }
  // mutter and weston start their Xwayland at its first client, which may take longer than
  // clipin waits for an X server on a busy machine; a desktop in use has it running.
  if (!desktop.x_display_.empty()) {
    RunOptions probe;
    probe.argv = {"/usr/bin/python3", "-I", "-c",
                  "import tkinter; tkinter.Tk().destroy(); print('up', flush=True)"};
    probe.env = desktop.SessionEnvironment();
    probe.hang_bound = 2 * kXwaylandStartWait;
    BackgroundProcess client(std::move(probe));
    // Stopped rather than waited out, so that a session tried again leaves no failure behind.
    if (!client.WaitForOutput("up", kXwaylandStartWait)) {
      throw XwaylandDidNotStart(DesktopName(kind) +
                                "'s Xwayland did not start: " + client.Stop().err + "\n" +
                                DesktopName(kind) + " said: " + process.ErrSoFar());
    }
    client.Wait();
  }
  return desktop;
}

std::map<std::string, std::optional<std::string>> Desktop::SessionEnvironment() const {
  auto unless_empty = [](const std::string& value) -> std::optional<std::string> {
    if (value.empty()) return std::nullopt;
    return value;
  };
  return {{"WAYLAND_DISPLAY", wayland_display_},
          {"DISPLAY", unless_empty(x_display_)},
          {"XAUTHORITY", unless_empty(x_authority_)},
          {"XDG_RUNTIME_DIR", runtime_}};
}

}  // namespace clipin_test
