// clipin on the desktops users run, mutter, KWin and weston, with a Wayland-native GTK 3 window
// and an X11 one (Tk) as the paste clients.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "peers/x11/x11_reader.h"
#include "support/detached_server.h"
#include "support/peer_test.h"
#include "support/process.h"
#include "support/text_cases.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// The paste clients guard themselves at 60 s; this only catches that guard failing.
constexpr auto kReaderBound = std::chrono::seconds(90);
// A desktop's bridge takes a new owner from the other side as an event of its own, a moment
// after clipin has returned: a reader started at once may still see the earlier clipboard.
// That takes well under a second; 30 s leaves room for two busy cores.
constexpr auto kBridgeWait = std::chrono::seconds(30);
constexpr std::size_t kMiB = 1024 * 1024;

enum class Reader { kGtk, kTk };
enum class Text { kUtf8, kMiB, kLatin1 };

struct DesktopCase {
  PeerKind desktop;
  Reader reader;
  Text text;
};

void PrintTo(const DesktopCase& c, std::ostream* os) {
  *os << PeerName(c.desktop) << (c.reader == Reader::kGtk ? "_Gtk" : "_Tk")
      << (c.text == Text::kUtf8  ? "_Utf8"
          : c.text == Text::kMiB ? "_MiB"
                                 : "_Latin1");
}

std::string TextOf(Text text) {
  // Offered as the types that promise no UTF-8 alone: STRING is Latin-1.
  if (text == Text::kLatin1) return "caf\xE9 na\xEFve \xBD\n";
  const std::string line = "caf\xC3\xA9 \xC5\x81 \xC5\xBA \xCE\xA9 \xE6\x97\xA5 \xF0\x9F\x98\x80\n";
  if (text == Text::kUtf8) return line;
  std::string big;
  while (big.size() + line.size() <= kMiB) big += line;
  big.append(kMiB - big.size(), 'x');
  return big;
}

// A suite's tests each start the one desktop they want, once for the suite.
class DesktopTest : public PeerTest {
 protected:
  static void TearDownTestSuite() { StopPeers(); }

  void StartDesktop(PeerKind kind) {
    std::optional<std::string> error = StartPeerOnce(kind);
    ASSERT_FALSE(error.has_value()) << *error;
    PeerTest::SetUp();
  }

  static RunOptions ReaderOptions(PeerKind kind, Reader reader, Text text) {
    const Desktop& desktop = Peer(kind).Session();
    RunOptions options;
    options.env = desktop.SessionEnvironment();
    if (reader == Reader::kGtk) {
      options.argv = {"/usr/bin/python3", "-I", GTK_PASTE_SCRIPT};
      options.env["GDK_BACKEND"] = "wayland";
      options.env["DISPLAY"] = std::nullopt;
    } else {
      // KWin hands the clipboard to an X client only while one of its windows is active.
      options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, "--focused",
                      text == Text::kLatin1 ? "STRING" : "UTF8_STRING"};
      options.env["WAYLAND_DISPLAY"] = std::nullopt;
    }
    options.hang_bound = kReaderBound;
    return options;
  }

  // The reader's paste once it gives `text`, or its last one when it never does.
  static RunResult PasteOnceBridged(PeerKind kind, Reader reader, Text kind_of_text) {
    const std::string text = TextOf(kind_of_text);
    RunResult paste;
    PollUntil(
        [&] {
          paste = RunProcess(ReaderOptions(kind, reader, kind_of_text));
          return paste.hung || paste.signal != 0 || paste.out == text;
        },
        kBridgeWait);
    return paste;
  }
};

class DesktopPasteTest : public DesktopTest, public ::testing::WithParamInterface<DesktopCase> {
 protected:
  void SetUp() override { StartDesktop(GetParam().desktop); }
};

TEST_P(DesktopPasteTest, ReaderGetsTheTextExactly) {
  const DesktopCase& c = GetParam();
  const std::string text = TextOf(c.text);
  ExpectClipinStores(Peer(c.desktop).RunClipin(text));
  RunResult paste = PasteOnceBridged(c.desktop, c.reader, c.text);
  ASSERT_TRUE(ExitedWith(paste, 0));
  EXPECT_TRUE(SameBytes(paste.out, text));
}

std::vector<DesktopCase> PasteCases() {
  std::vector<DesktopCase> cases;
  for (PeerKind desktop : {PeerKind::kMutter, PeerKind::kKwin, PeerKind::kWeston}) {
    for (Reader reader : {Reader::kGtk, Reader::kTk}) {
      for (Text text : {Text::kUtf8, Text::kMiB}) cases.push_back({desktop, reader, text});
    }
    // GTK 3 on Wayland takes text as UTF-8 alone, whatever is offered: it pastes nothing of
    // a text that is not, on every desktop, and so is left out here.
    cases.push_back({desktop, Reader::kTk, Text::kLatin1});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopPasteTest, ::testing::ValuesIn(PasteCases()),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

// The name of the window that owns CLIPBOARD on the desktop's Xwayland, empty for none.
std::string XOwnerName(const Desktop& desktop) {
  if (desktop.XAuthority().empty()) {
    unsetenv("XAUTHORITY");
  } else {
    setenv("XAUTHORITY", desktop.XAuthority().c_str(), 1);
  }
  X11Reader reader(desktop.XDisplay());
  xcb_connection_t* c = reader.Connection();
  std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, reader.Atom("CLIPBOARD")),
                                    nullptr),
      &std::free);
  if (!owner || owner->owner == XCB_NONE) return "";
  std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> name(
      xcb_get_property_reply(
          c,
          xcb_get_property(c, 0, owner->owner, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
          nullptr),
      &std::free);
  if (!name) return "";
  return std::string(static_cast<const char*>(xcb_get_property_value(name.get())),
                     static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
}

struct BackEndCase {
  PeerKind desktop;
  bool wayland;  // data-control on the compositor, else X11 through its Xwayland
};

void PrintTo(const BackEndCase& c, std::ostream* os) { *os << PeerName(c.desktop); }

class DesktopBackEndTest : public DesktopTest, public ::testing::WithParamInterface<BackEndCase> {
 protected:
  void SetUp() override { StartDesktop(GetParam().desktop); }
};

// With both WAYLAND_DISPLAY and DISPLAY set, as a desktop's terminal has them: Wayland where
// the compositor offers data-control, else the X server, whose owner is clipin's own window.
TEST_P(DesktopBackEndTest, ServesFromTheBackEndTheDesktopAllows) {
  const BackEndCase& c = GetParam();
  const ServerPeer& peer = Peer(c.desktop);
  const std::string text = "back end\n";
  ExpectClipinStores(peer.RunClipin(text));
  EXPECT_TRUE(WaitForOnlyServer([&] { return peer.FindServers(); }).has_value());
  EXPECT_EQ(XOwnerName(peer.Session()) == "clipin", !c.wayland);
  if (c.wayland) {
    RunOptions options;
    options.argv = {WAYLAND_READER_BINARY, "text/plain;charset=utf-8"};
    options.env = peer.Session().SessionEnvironment();
    options.hang_bound = kReaderBound;
    RunResult read = RunProcess(options);
    ASSERT_TRUE(ExitedWith(read, 0));
    EXPECT_EQ(read.out, text);
  }
}

INSTANTIATE_TEST_SUITE_P(Desktops, DesktopBackEndTest,
                         ::testing::Values(BackEndCase{PeerKind::kMutter, false},
                                           BackEndCase{PeerKind::kKwin, true},
                                           BackEndCase{PeerKind::kWeston, false}),
                         [](const auto& info) { return ::testing::PrintToString(info.param); });

}  // namespace
}  // namespace clipin_test
