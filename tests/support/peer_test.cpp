// Starting a suite's peers, and the paste clients and readers the end-to-end tests use on them.
#include "support/peer_test.h"

#include <sys/prctl.h>

#include <chrono>
#include <exception>
#include <stdexcept>

namespace clipin_test {
namespace {

// The paste client guards itself at 60 s; this only catches that guard failing.
constexpr auto kPasteBound = std::chrono::seconds(90);
constexpr auto kOwnerReadyWait = std::chrono::seconds(30);
constexpr auto kReaderBound = std::chrono::seconds(90);

}  // namespace

void PeerTest::StartPeers(std::initializer_list<PeerKind> kinds) {
  wanted_ = kinds.size();
  start_error_.clear();
  try {
    for (PeerKind kind : kinds) peers_.emplace(kind, ServerPeer::Start(kind));
  } catch (const std::exception& error) {
    start_error_ = error.what();
  }
}

std::optional<std::string> PeerTest::StartPeerOnce(PeerKind kind) {
  if (peers_.contains(kind)) return std::nullopt;
  if (auto failed = failed_.find(kind); failed != failed_.end()) return failed->second;
  try {
    peers_.emplace(kind, ServerPeer::Start(kind));
    ++wanted_;
  } catch (const std::exception& error) {
    return failed_[kind] = error.what();
  }
  return std::nullopt;
}

void PeerTest::StopPeers() {
  peers_.clear();
  failed_.clear();
  wanted_ = 0;
}

void PeerTest::SetUp() { ASSERT_EQ(peers_.size(), wanted_) << start_error_; }

void EachPeerTest::SetUp() {
  PeerTest::SetUp();
  if (HasFatalFailure()) return;
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
}

RunOptions XvfbTest::ClipinOptions(std::vector<std::string> args, StdinSource in) {
  RunOptions options = Peer(PeerKind::kXvfb).ClipinOptions(std::move(args), std::move(in));
  // clipin as the caller's shell runs it, in the caller's session: the cases that want it
  // without a terminal say so themselves.
  options.new_session = false;
  options.env.erase("STY");
  return options;
}

RunResult XvfbTest::RunClipin(std::vector<std::string> args, StdinSource in) {
  return RunProcess(ClipinOptions(std::move(args), std::move(in)));
}

RunOptions XvfbTest::PasteOptions(const std::string& target) {
  RunOptions options;
  options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, target};
  options.env["DISPLAY"] = Display();
  options.hang_bound = kPasteBound;
  return options;
}

RunResult XvfbTest::Paste(const std::string& target) { return RunProcess(PasteOptions(target)); }

BackgroundProcess XvfbTest::OwnClipboard(const std::string& text) {
  RunOptions options = PasteOptions();
  options.argv = {"/usr/bin/python3", "-I", TK_PASTE_SCRIPT, "--own", text};
  options.hang_bound = std::chrono::minutes(10);
  BackgroundProcess owner(std::move(options));
  if (!owner.WaitForOutput("ready\n", kOwnerReadyWait)) {
    throw std::runtime_error("Tk never owned CLIPBOARD: " + owner.Stop().err);
  }
  return owner;
}

RunOptions SwayTest::ReaderOptions(std::vector<std::string> args) {
  RunOptions options;
  options.argv = {WAYLAND_READER_BINARY};
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.env["WAYLAND_DISPLAY"] = Compositor().WaylandDisplay();
  options.hang_bound = kReaderBound;
  return options;
}

RunResult SwayTest::Read(const std::string& type) { return RunProcess(ReaderOptions({type})); }

RunResult SwayTest::TkPaste(const std::string& target) {
  RunOptions options;
  options.argv = Sway::AsSwayUser();
  for (const std::string& arg : {std::string("/usr/bin/python3"), std::string("-I"),
                                 Compositor().TkPasteScript(), std::string("--focused"), target}) {
    options.argv.push_back(arg);
  }
  options.env = {{"DISPLAY", Compositor().XDisplay()}, {"WAYLAND_DISPLAY", std::nullopt}};
  options.hang_bound = kReaderBound;
  return RunProcess(options);
}

}  // namespace clipin_test
