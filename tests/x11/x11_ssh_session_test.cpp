// Which displays count as forwarded by ssh: TCP display names, in a session with SSH_CONNECTION.
#include "clipboard/x11/x11_ssh_session.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct DisplayNameCase {
  const char* display;
  bool tcp;
};

// ctest lists each case by this, so that its name is the same in every build.
void PrintTo(const DisplayNameCase& c, std::ostream* os) {
  *os << '\'' << c.display << (c.tcp ? "' tcp" : "' local");
}

class DisplayNameTest : public ::testing::TestWithParam<DisplayNameCase> {};

TEST_P(DisplayNameTest, TcpDisplaysAreTold) {
  EXPECT_EQ(IsTcpDisplayName(GetParam().display), GetParam().tcp) << GetParam().display;
}

INSTANTIATE_TEST_SUITE_P(
    Names, DisplayNameTest,
    ::testing::Values(
        // sshd's, with X11UseLocalhost and without.
        DisplayNameCase{"localhost:10.0", true}, DisplayNameCase{"localhost:10", true},
        DisplayNameCase{"build-host:12.0", true}, DisplayNameCase{"127.0.0.1:10.0", true},
        DisplayNameCase{"::1:10.0", true}, DisplayNameCase{"tcp/localhost:10.0", true},
        DisplayNameCase{"inet6/::1:10", true}, DisplayNameCase{"[::1]:10.0", true},
        DisplayNameCase{"inet6/[::1]:10", true},
        // Local sockets, whatever the spelling.
        DisplayNameCase{":0", false}, DisplayNameCase{":0.1", false},
        DisplayNameCase{"unix:0", false}, DisplayNameCase{"unix/host:0", false},
        DisplayNameCase{"/tmp/launch-abc/org.xquartz:0", false},
        // DECnet, and names with no display number.
        DisplayNameCase{"host::0", false}, DisplayNameCase{"localhost", false},
        DisplayNameCase{"localhost:", false}, DisplayNameCase{"", false}));

TEST(ForwardedDisplayTest, NeedsBothSshConnectionAndATcpDisplay) {
  const char* connection = "192.0.2.1 50000 192.0.2.2 22";
  EXPECT_TRUE(IsSshForwardedDisplay(connection, "localhost:10.0"));
  EXPECT_FALSE(IsSshForwardedDisplay(connection, ":0"));  // the remote desktop's own
  EXPECT_FALSE(IsSshForwardedDisplay(nullptr, "localhost:10.0"));
  EXPECT_FALSE(IsSshForwardedDisplay("", "localhost:10.0"));
  EXPECT_FALSE(IsSshForwardedDisplay(connection, nullptr));
}

}  // namespace
