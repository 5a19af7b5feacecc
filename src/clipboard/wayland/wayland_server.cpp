// The background half of the Wayland back end: the data-control side of serving the selection,
// with the readers' transfers left to WaylandTransfers.
#include "clipboard/wayland/wayland_server.h"

#include <poll.h>
#include <sys/resource.h>

#include <cerrno>
#include <vector>

#include "clipboard/posix/server_loop.h"
#include "clipboard/wayland/wayland_data_control.h"
#include "clipboard/wayland/wayland_library.h"
#include "clipboard/wayland/wayland_selection.h"
#include "clipboard/wayland/wayland_transfers.h"

namespace {

// One read of the connection brings libwayland up to this many descriptors, and
// with too few left the kernel drops them and libwayland ends the connection,
// taking the selection with it.
constexpr rlim_t kDescriptorsPerRead = 28;
// Kept free of transfers: the next read's batch, as many again that libwayland
// may hold for messages not yet whole, the standard streams, the connection,
// and what the C library or a sanitizer opens.
constexpr rlim_t kReservedDescriptors = 2 * kDescriptorsPerRead + 40;
// Reads of the connection taken one after another, while it has more, before the
// transfers are looked at again: about 1,800 requests, each a few microseconds' work,
// between two polls of up to kMostTransfers readers.
constexpr int kMostReadsPerTurn = 64;

class Server {
 public:
  Server(WaylandSelection& selection, std::size_t transfer_limit)
      : s_(selection), transfers_(selection.text, transfer_limit) {}
  void Run();

 private:
  bool Serving() const { return connected_ && !s_.cancelled && !s_.finished; }
  void TakeRequests();
  void Dispatch();
  void KeepPaceWithCompositor();
  void StopServing();

  WaylandSelection& s_;
  WaylandTransfers transfers_;
  bool connected_ = true;
};

void Server::Run() {
  // Events already queued go first: the next turn dispatches them. A compositor that reads
  // slowly may leave some of our requests for later.
  ServerPeer peer{
      .read = [&] { KeepPaceWithCompositor(); },
      .prepare_sleep =
          [&] {
            bool reading = connected_ && Wayland().display_prepare_read(s_.display) == 0;
            if (connected_ && !reading) return kPeerQueued;
            if (!reading) return kPeerGone;
            if (Wayland().display_flush(s_.display) < 0 && errno != EAGAIN) {
              // Lost: the next turn finds whether transfers are left to wait on.
              Wayland().display_cancel_read(s_.display);
              connected_ = false;
              return kPeerQueued;
            }
            return Wayland().display_get_fd(s_.display);
          },
      .woke =
          [&](bool readable) {
            if (!readable) return Wayland().display_cancel_read(s_.display);
            if (Wayland().display_read_events(s_.display) < 0) connected_ = false;
          },
  };
  const ServerWatch readers[] = {{
      .add = [&](std::vector<pollfd>& entries) { transfers_.AddPollEntries(entries); },
      .ready = [&](std::span<const pollfd> entries) { transfers_.ContinueReady(entries); },
      .milliseconds_left = [&] { return transfers_.PollTimeout(); },
  }};
  RunServerLoop(peer, readers, [&] {
    Dispatch();
    TakeRequests();
    transfers_.StartSome();
    if (!Serving()) StopServing();
    return !connected_ && transfers_.Empty() ? ServerTurn::kDone : ServerTurn::kIdle;
  });
}

// Each reader's first write, with its descriptor's set-up, waits until the
// compositor has nothing more for us or KeepPaceWithCompositor has read its fill.
void Server::TakeRequests() {
  for (int fd : s_.requested) transfers_.Take(fd);
  s_.requested.clear();
}

void Server::Dispatch() {
  if (connected_ && Wayland().display_dispatch_pending(s_.display) < 0) connected_ = false;
}

// The compositor ends a client whose connection it cannot flush, and the
// selection with it, so what it has sent is read first, with the requests it
// brings, as long as more has come: each costs a few microseconds, while a
// poll of every transfer costs one for each. Each read brings at most
// kDescriptorsPerRead descriptors, counted against the limit before the next.
void Server::KeepPaceWithCompositor() {
  for (int reads = 0; Serving() && reads < kMostReadsPerTurn; ++reads) {
    if (Wayland().display_prepare_read(s_.display) != 0) {
      Dispatch();
      TakeRequests();
      continue;
    }
    pollfd connection{Wayland().display_get_fd(s_.display), POLLIN, 0};
    if (poll(&connection, 1, 0) <= 0) {
      Wayland().display_cancel_read(s_.display);
      return;
    }
    if (Wayland().display_read_events(s_.display) < 0) {
      connected_ = false;
      return;
    }
    Dispatch();
    TakeRequests();
  }
}

// No reader can ask any more: the source is let go, and with it the
// connection, while transfers under way go on.
void Server::StopServing() {
  if (!connected_) return;
  if (!s_.cancelled) DestroySource(s_.source);
  Wayland().display_flush(s_.display);
  connected_ = false;
}

}  // namespace

void ServeWaylandSelection(WaylandSelection& selection) {
  Server(selection, TransferLimitLeaving(kReservedDescriptors)).Run();
}
