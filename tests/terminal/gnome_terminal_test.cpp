// clipin in a real GNOME Terminal on Xvfb, where only the terminal could serve: VTE drops the
// sequence, so the run fails in one line instead of calling that a copy.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/files.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/test_text.h"

namespace clipin_test {
namespace {

// gnome-terminal-server starts by D-Bus activation in about a second; the rest is room for
// a loaded machine.
constexpr auto kTerminalBound = std::chrono::seconds(60);

class GnomeTerminalTest : public XvfbTest {};

// A session bus that can start gnome-terminal-server and nothing else: the desktop portals a
// machine may have would be started too, and a GTK program waits for them to answer.
std::string SessionBusWithTerminalOnly(const TempDir& dir) {
  const std::string services = dir.File("services");
  mkdir(services.c_str(), 0700);
  std::ofstream(services + "/org.gnome.Terminal.service")
      << "[D-BUS Service]\nName=org.gnome.Terminal\nExec=/usr/libexec/gnome-terminal-server\n";
  const std::string config = dir.File("session.conf");
  std::ofstream(config)
      << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:tmpdir=" +
             dir.Path() +
             "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <servicedir>" +
             services +
             "</servicedir>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n";
  return config;
}

TEST_F(GnomeTerminalTest, FailsInOneLineNamingTheTerminal) {
  BackgroundProcess earlier = OwnClipboard("earlier text");
  TempDir dir;
  {
    std::ofstream input(dir.File("input"), std::ios::binary);
    input << "from gnome-terminal\n";
  }
  // First the sequence itself, which VTE drops (the premise of the rule), then clipin with
  // neither display, so that only the terminal could serve it.
  const std::string script =
      "printf '\\033]52;c;%s\\a' \"$(printf 'raw sequence' | base64)\"; "
      "printf '%s' \"$VTE_VERSION\" > " +
      Quoted(dir.File("vte")) + "; " + "env -u DISPLAY -u WAYLAND_DISPLAY " +
      Quoted(CLIPIN_BINARY) + " < " + Quoted(dir.File("input")) + " 2> " + Quoted(dir.File("err")) +
      "; echo $? > " + Quoted(dir.File("status"));
  RunOptions options;
  options.argv = {"/usr/bin/dbus-run-session",
                  "--config-file=" + SessionBusWithTerminalOnly(dir),
                  "--",
                  "/usr/bin/gnome-terminal",
                  "--wait",
                  "--",
                  "/bin/sh",
                  "-c",
                  script};
  options.env = {{"DISPLAY", Display()},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"NO_AT_BRIDGE", "1"},
                 {"HOME", dir.Path()},
                 {"XDG_CONFIG_HOME", dir.File("config")},
                 {"XDG_CACHE_HOME", dir.File("cache")},
                 {"XDG_DATA_HOME", dir.File("data")},
                 {"XDG_RUNTIME_DIR", std::nullopt},
                 // Nothing of the terminal the tests were started in reaches the new one.
                 {"TMUX", std::nullopt},
                 {"STY", std::nullopt},
                 {"TERM_PROGRAM", std::nullopt},
                 {"KONSOLE_VERSION", std::nullopt}};
  options.stdin_source = StdinDevNull{};
  options.hang_bound = kTerminalBound;
  RunResult terminal = RunProcess(options);
  ASSERT_TRUE(ExitedWith(terminal, 0)) << terminal;
  const std::string vte = ReadFile(dir.File("vte")).value_or("");
  ASSERT_EQ(vte.size(), 4u) << "VTE_VERSION is " << vte;  // 0.70.6 is 7006
  const std::string version = "0." + std::to_string(std::stoi(vte.substr(0, 2))) + "." +
                              std::to_string(std::stoi(vte.substr(2)));
  EXPECT_EQ(ReadFile(dir.File("status")).value_or("none"), "1\n");
  EXPECT_EQ(ReadFile(dir.File("err")).value_or(""),
            "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; DISPLAY is not set; "
            "the terminal (VTE " +
                version +
                ") ignores OSC 52 (needs a desktop session, ssh -X or ssh -t, or tmux)\n");
  RunResult paste = Paste();
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_EQ(paste.out, "earlier text") << "VTE took the sequence";
}

}  // namespace
}  // namespace clipin_test
