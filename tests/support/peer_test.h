// Fixtures that share their peers, Xvfb or sway or both, across a test suite.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstddef>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/server_peer.h"

namespace clipin_test {

// A suite starts the peers it names once, in its SetUpTestSuite; when one does not come up,
// every test of the suite fails at its start with what that peer said. The clipin servers
// left behind exit on their own once their peer is gone.
class PeerTest : public ::testing::Test {
 protected:
  static void StartPeers(std::initializer_list<PeerKind> kinds);
  // For a suite whose tests each want one of several peers: starts `kind` unless the suite
  // has it already, so that a test run alone starts its own peer only. Nothing, or what the
  // peer said when it did not come up (then and for the rest of the suite).
  static std::optional<std::string> StartPeerOnce(PeerKind kind);
  static void StopPeers();
  void SetUp() override;

  static const ServerPeer& Peer(PeerKind kind) { return peers_.at(kind); }

 private:
  static inline std::map<PeerKind, ServerPeer> peers_;
  static inline std::size_t wanted_ = 0;
  static inline std::string start_error_;
  static inline std::map<PeerKind, std::string> failed_;
};

// Tests run against each peer in turn, Xvfb and sway, both started for the suite. The servers
// left for their subreaper come to this process, which sees how each one ends.
class EachPeerTest : public PeerTest, public ::testing::WithParamInterface<PeerKind> {
 protected:
  static void SetUpTestSuite() { StartPeers({PeerKind::kXvfb, PeerKind::kSway}); }
  static void TearDownTestSuite() { StopPeers(); }
  void SetUp() override;

  using PeerTest::Peer;
  // The peer this test runs against.
  static const ServerPeer& Peer() { return Peer(GetParam()); }
};

// Tests that share one Xvfb per suite, with Tk as the paste client.
class XvfbTest : public PeerTest {
 protected:
  static void SetUpTestSuite() { StartPeers({PeerKind::kXvfb}); }
  static void TearDownTestSuite() { StopPeers(); }

  static const std::string& Display() { return Peer(PeerKind::kXvfb).XServer().Display(); }

  // clipin in our own session, on this suite's display alone.
  static RunOptions ClipinOptions(std::vector<std::string> args, StdinSource in);
  static RunResult RunClipin(std::vector<std::string> args, StdinSource in);
  static RunResult RunClipin(std::string text) {
    return RunClipin({}, StdinBytes{std::move(text)});
  }

  // The Tk client reading CLIPBOARD as `target`.
  static RunOptions PasteOptions(const std::string& target = "STRING");
  static RunResult Paste(const std::string& target = "STRING");
  // A Tk client owning CLIPBOARD with `text`, returned once it owns it; throws if it never does.
  static BackgroundProcess OwnClipboard(const std::string& text);

  static std::vector<pid_t> FindServers() { return Peer(PeerKind::kXvfb).FindServers(); }
};

// Tests that share one sway per suite.
class SwayTest : public PeerTest {
 protected:
  static void SetUpTestSuite() { StartPeers({PeerKind::kSway}); }
  static void TearDownTestSuite() { StopPeers(); }

  static const Sway& Compositor() { return Peer(PeerKind::kSway).Compositor(); }

  // clipin on this suite's compositor, with neither DISPLAY nor a terminal to fall back on.
  static RunOptions ClipinOptions(std::vector<std::string> args, StdinSource in) {
    return Peer(PeerKind::kSway).ClipinOptions(std::move(args), std::move(in));
  }
  static RunResult RunClipin(std::string text) {
    return Peer(PeerKind::kSway).RunClipin(std::move(text));
  }

  // Our own data-control reader (see peers/wayland/), with `args`.
  static RunOptions ReaderOptions(std::vector<std::string> args);
  static RunResult Read(const std::string& type = "text/plain");

  // Tk reading CLIPBOARD as `target` through sway's Xwayland, from a window of its own that
  // has the focus: wlroots answers X clients only while one of theirs is focused.
  static RunResult TkPaste(const std::string& target = "UTF8_STRING");

  static std::vector<pid_t> FindServers() { return Peer(PeerKind::kSway).FindServers(); }
};

}  // namespace clipin_test
