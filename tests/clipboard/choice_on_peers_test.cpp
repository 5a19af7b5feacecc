// Which back end serves: each environment against the real compositor and X server.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/desktop.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/silent_peer.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// kWithoutDataControl: our bare compositor; kMutter: GNOME's, headless, with no Xwayland: neither
// offers data-control. kNoLibrary: our compositor, but a libwayland-client.so.0 that cannot be
// loaded first on the library path.
// kBacklogFull: a compositor that accepts no connection, its listen queue full (a stopped
// one). kDead: a DISPLAY nothing listens on.
enum class Wayland {
  kOurs,
  kUnset,
  kUnreachable,
  kWithoutDataControl,
  kMutter,
  kSilent,
  kBacklogFull,
  kNoLibrary
};
enum class X11 { kOurs, kUnset, kDead };
enum class Served { kWayland, kX11, kNone };

struct ChoiceCase {
  const char* name;
  Wayland wayland;
  X11 x11;
  Served served;
  // When none serves; "{wayland}" stands for WAYLAND_DISPLAY, "{x11}" for DISPLAY,
  // "{library}" for the broken library's path.
  std::string message;
};

void PrintTo(const ChoiceCase& c, std::ostream* os) { *os << c.name; }

class ChoiceTest : public SwayTest, public ::testing::WithParamInterface<ChoiceCase> {
 protected:
  static void SetUpTestSuite() {
    StartPeers({PeerKind::kSway, PeerKind::kXvfb});
    try {
      StartBareCompositor();
      StartMutter();
    } catch (const std::exception& error) {
      peers_error_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    bare_.reset();
    bare_dir_.reset();
    mutter_.reset();
    StopPeers();
  }
  void SetUp() override {
    SwayTest::SetUp();
    ASSERT_TRUE(bare_.has_value() && mutter_.has_value()) << peers_error_;
  }

  static const std::string& XvfbDisplay() { return Peer(PeerKind::kXvfb).XServer().Display(); }

  static void StartBareCompositor() {
    bare_dir_.emplace();
    RunOptions options;
    options.argv = {BARE_COMPOSITOR_BINARY, "wayland-bare"};
    options.env = {{"XDG_RUNTIME_DIR", bare_dir_->Path()}};
    options.hang_bound = std::chrono::hours(24);
    bare_.emplace(std::move(options));
    if (!bare_->WaitForOutput("ready\n", std::chrono::seconds(20))) {
      throw std::runtime_error("the bare compositor did not start: " + bare_->Stop().err);
    }
  }

  // GNOME's compositor without Xwayland.
  static void StartMutter() {
    mutter_.emplace(Desktop::Start(DesktopKind::kMutter, {.xwayland = false}));
  }

  static RunResult TkPasteOnXvfb() {
    RunOptions options;
    options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, "STRING"};
    options.env = {{"DISPLAY", XvfbDisplay()}};
    return RunProcess(options);
  }

  static inline std::optional<TempDir> bare_dir_;
  static inline std::optional<BackgroundProcess> bare_;
  static inline std::optional<Desktop> mutter_;
  static inline std::string peers_error_;
};

TEST_P(ChoiceTest, FirstBackEndThatAppliesServes) {
  const ChoiceCase& c = GetParam();
  // Earlier text on both, so that each shows whether it was the one that served.
  ASSERT_TRUE(ExitedWith(RunClipin("earlier\n"), 0));
  RunOptions on_x11 = ClipinOptions({}, StdinBytes{"earlier\n"});
  on_x11.env["WAYLAND_DISPLAY"] = std::nullopt;
  on_x11.env["DISPLAY"] = XvfbDisplay();
  ASSERT_TRUE(ExitedWith(RunProcess(on_x11), 0));

  TempDir dir;
  const std::string missing = dir.File("wayland-missing");
  RunOptions options = ClipinOptions({}, StdinBytes{"chosen\n"});
  if (c.wayland == Wayland::kUnset) options.env["WAYLAND_DISPLAY"] = std::nullopt;
  if (c.wayland == Wayland::kUnreachable) options.env["WAYLAND_DISPLAY"] = missing;
  if (c.wayland == Wayland::kWithoutDataControl) {
    options.env["WAYLAND_DISPLAY"] = bare_dir_->File("wayland-bare");
  }
  if (c.wayland == Wayland::kMutter) {
    options.env["WAYLAND_DISPLAY"] = mutter_->WaylandDisplay();
  }
  std::optional<SilentPeer> silent;
  if (c.wayland == Wayland::kSilent) {
    silent.emplace(dir.File("wayland-silent"), SilentPeerMode::kSilent);
    options.env["WAYLAND_DISPLAY"] = dir.File("wayland-silent");
  }
  if (c.wayland == Wayland::kBacklogFull) {
    silent.emplace(dir.File("wayland-full"), SilentPeerMode::kBacklogFull);
    options.env["WAYLAND_DISPLAY"] = dir.File("wayland-full");
  }
  const std::string broken_library = dir.File("libwayland-client.so.0");
  if (c.wayland == Wayland::kNoLibrary) {
    // An empty file: the loader finds it first and refuses it.
    std::ofstream{broken_library};
    options.env["LD_LIBRARY_PATH"] = dir.Path();
  }
  if (c.x11 == X11::kOurs) options.env["DISPLAY"] = XvfbDisplay();
  if (c.x11 == X11::kDead) options.env["DISPLAY"] = ":" + std::to_string(UnusedDisplayNumber());
  RunResult result = RunProcess(options);

  if (c.served == Served::kNone) {
    EXPECT_TRUE(ExitedWith(result, 1));
    std::string message = c.message;
    if (auto at = message.find("{wayland}"); at != std::string::npos) {
      message.replace(at, 9, *options.env["WAYLAND_DISPLAY"]);
    }
    if (auto at = message.find("{x11}"); at != std::string::npos) {
      message.replace(at, 5, *options.env["DISPLAY"]);
    }
    if (auto at = message.find("{library}"); at != std::string::npos) {
      message.replace(at, 9, broken_library);
    }
    EXPECT_EQ(result.err, message + "\n");
  } else {
    EXPECT_TRUE(ExitedWith(result, 0));
    EXPECT_EQ(result.err, "");
  }
  RunResult wayland = Read();
  ASSERT_TRUE(ExitedWith(wayland, 0));
  EXPECT_EQ(wayland.out, c.served == Served::kWayland ? "chosen\n" : "earlier\n");
  RunResult x11 = TkPasteOnXvfb();
  ASSERT_TRUE(ExitedWith(x11, 0));
  EXPECT_EQ(x11.out, c.served == Served::kX11 ? "chosen\n" : "earlier\n");
}

INSTANTIATE_TEST_SUITE_P(
    Environments, ChoiceTest,
    ::testing::Values(
        ChoiceCase{"wayland_before_x11", Wayland::kOurs, X11::kOurs, Served::kWayland, ""},
        ChoiceCase{"wayland_alone", Wayland::kOurs, X11::kUnset, Served::kWayland, ""},
        ChoiceCase{"x11_without_wayland", Wayland::kUnset, X11::kOurs, Served::kX11, ""},
        // Xwayland setups whose compositor has gone still have their X server.
        ChoiceCase{"x11_when_wayland_unreachable", Wayland::kUnreachable, X11::kOurs, Served::kX11,
                   ""},
        ChoiceCase{"none_says_why_each_was_passed_over", Wayland::kUnreachable, X11::kUnset,
                   Served::kNone,
                   "clipin: cannot open the clipboard: cannot connect to the Wayland compositor "
                   "at {wayland}: No such file or directory; DISPLAY is not set; no controlling "
                   "terminal (needs a desktop session, ssh -X or ssh -t, or tmux)"},
        // GNOME: its Xwayland serves.
        ChoiceCase{"x11_when_wayland_lacks_data_control", Wayland::kWithoutDataControl, X11::kOurs,
                   Served::kX11, ""},
        // The session is a desktop's: the line says what it lacks there.
        ChoiceCase{"none_when_wayland_lacks_data_control", Wayland::kWithoutDataControl,
                   X11::kUnset, Served::kNone,
                   "clipin: cannot open the clipboard: the Wayland compositor at {wayland} offers "
                   "no data-control protocol; DISPLAY is not set; no controlling terminal (needs "
                   "the session's Xwayland in DISPLAY: on GNOME and other compositors without "
                   "data-control, X11 serves)"},
        ChoiceCase{"x11_on_mutter", Wayland::kMutter, X11::kOurs, Served::kX11, ""},
        ChoiceCase{"none_on_mutter_without_xwayland", Wayland::kMutter, X11::kUnset, Served::kNone,
                   "clipin: cannot open the clipboard: the Wayland compositor at {wayland} offers "
                   "no data-control protocol; DISPLAY is not set; no controlling terminal (needs "
                   "the session's Xwayland in DISPLAY: on GNOME and other compositors without "
                   "data-control, X11 serves)"},
        ChoiceCase{"none_on_mutter_with_xwayland_gone", Wayland::kMutter, X11::kDead, Served::kNone,
                   "clipin: cannot open the clipboard: the Wayland compositor at {wayland} offers "
                   "no data-control protocol; cannot connect to the X server at {x11}: No such "
                   "file or directory; no controlling terminal (needs the session's Xwayland in "
                   "DISPLAY: on GNOME and other compositors without data-control, X11 serves)"},
        // A system without the library (or with a broken one) still has its X server.
        ChoiceCase{"x11_when_libwayland_cannot_be_loaded", Wayland::kNoLibrary, X11::kOurs,
                   Served::kX11, ""},
        ChoiceCase{"none_says_why_libwayland_was_not_loaded", Wayland::kNoLibrary, X11::kUnset,
                   Served::kNone,
                   "clipin: cannot open the clipboard: cannot load libwayland-client.so.0: "
                   "{library}: file too short; DISPLAY is not set; no controlling terminal (needs "
                   "a desktop session, ssh -X or ssh -t, or tmux)"},
        // One that never accepts the connection is passed over as one that is not there.
        ChoiceCase{"x11_when_wayland_never_accepts", Wayland::kBacklogFull, X11::kOurs,
                   Served::kX11, ""},
        ChoiceCase{"none_when_wayland_never_accepts", Wayland::kBacklogFull, X11::kUnset,
                   Served::kNone,
                   "clipin: cannot open the clipboard: the Wayland compositor at {wayland} did "
                   "not accept the connection within 5 s; DISPLAY is not set; no controlling "
                   "terminal (needs a desktop session, ssh -X or ssh -t, or tmux)"},
        // A DISPLAY that names nothing is passed over with its reason.
        ChoiceCase{"none_says_why_display_was_passed_over", Wayland::kUnset, X11::kDead,
                   Served::kNone,
                   "clipin: cannot open the clipboard: WAYLAND_DISPLAY is not set; cannot "
                   "connect to the X server at {x11}: No such file or directory; no controlling "
                   "terminal (needs a desktop session, ssh -X or ssh -t, or tmux)"},
        // A compositor that hangs is not passed over: its Xwayland would hang as well.
        ChoiceCase{"none_when_wayland_does_not_answer", Wayland::kSilent, X11::kOurs, Served::kNone,
                   "clipin: cannot open the clipboard: the Wayland compositor at {wayland} did "
                   "not answer within 5 s"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace clipin_test
