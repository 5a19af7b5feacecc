// The background half of the Wayland back end: writing the text to each reader's descriptor.
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "clipboard/back_end.h"
#include "clipboard/posix/idle_limit.h"
#include "clipboard/wayland/wayland_connection.h"
#include "clipboard/wayland/wayland_data_control.h"
#include "clipboard/wayland/wayland_library.h"
#include "clipboard/wayland/wayland_selection.h"
#include "common/failure.h"

namespace {

using Clock = IdleClock;

// One read of the connection brings libwayland up to this many descriptors, and
// with too few left the kernel drops them and libwayland ends the connection,
// taking the selection with it.
constexpr rlim_t kDescriptorsPerRead = 28;
// Kept free of transfers: the next read's batch, as many again that libwayland
// may hold for messages not yet whole, the standard streams, the connection,
// and what the C library or a sanitizer opens.
constexpr rlim_t kReservedDescriptors = 2 * kDescriptorsPerRead + 40;
// No one pastes this many at once; past it, a flood of requests would only make
// every poll longer.
constexpr rlim_t kMostTransfers = 4096;
// Reads of the connection taken one after another, while it has more, before the
// transfers are looked at again: about 1,800 requests, each a few microseconds' work,
// between two polls of up to kMostTransfers readers.
constexpr int kMostReadsPerTurn = 64;
// Readers set up and first written to between two reads of the connection. A first
// write may hand a reader the whole text (1 MiB into a widened pipe took some 35 us, a
// read of the connection about 1.5 us a request), so 64 cost a few milliseconds, while the
// compositor's buffer towards us holds some thousands of requests: the rest wait for the
// next turn, and a burst of requests never outruns our reading of them.
constexpr std::size_t kMostStartsPerTurn = 64;
// The share of the transfers let go at once when a newcomer finds no room: one in this many.
constexpr std::size_t kDroppedAtOnce = 8;

// The soft limit on descriptors, raised as far as the hard one lets it: readers
// are many only when something asks without reading, and that must not cost
// the selection.
rlim_t RaiseDescriptorLimit() {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = {limit.rlim_max, limit.rlim_max};
    // Some systems refuse an unlimited or very high soft limit; the old one stays.
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur;
}

std::size_t TransferLimit(rlim_t descriptors) {
  if (descriptors == RLIM_INFINITY) return kMostTransfers;
  rlim_t room = descriptors > kReservedDescriptors ? descriptors - kReservedDescriptors : 1;
  return static_cast<std::size_t>(std::min(room, kMostTransfers));
}

struct Transfer {
  int fd;
  std::size_t written;
  Clock::time_point last_progress;
  bool by_vmsplice;  // the reader's end is a pipe, so far willing to take our pages
  bool wide;         // we widened that pipe
};

// A reader's pipe holds 64 KiB, and every 64 KiB the reader and we take turns,
// which costs more than moving the pages. The largest an unprivileged process
// may set (1 MiB) cuts those turns sixteenfold. Only a few pipes at a time are
// widened: the kernel counts their size against their owner's share of pipe
// memory, and a user past that share gets small pipes everywhere.
constexpr int kWidePipe = 1024 * 1024;
constexpr std::size_t kMostWidePipes = 8;

bool IsPipe(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0 && S_ISFIFO(status.st_mode);
}

// Moves the next bytes of `rest` to the reader: the pages themselves into a
// pipe, a copy into anything else. A pipe then holds references to the text's
// pages rather than a copy, which it gives up as the reader reads; that is
// sound because the text never changes and stays mapped while we serve, and
// pages a pipe still holds once we have exited are the kernel's to free. The
// pages stay locked and out of core dumps as LockServedText and
// ProtectServedText left them: the pipe copies nothing out of them.
ssize_t Hand(Transfer& transfer, std::string_view rest) {
  if (transfer.by_vmsplice) {
    iovec pages{const_cast<char*>(rest.data()), rest.size()};
    ssize_t n = vmsplice(transfer.fd, &pages, 1, SPLICE_F_NONBLOCK);
    if (n >= 0 || errno == EAGAIN || errno == EINTR || errno == EPIPE) return n;
    // A kernel or a filter that refuses vmsplice still lets us write.
    transfer.by_vmsplice = false;
  }
  return write(transfer.fd, rest.data(), rest.size());
}

class Server {
 public:
  Server(WaylandSelection& selection, std::size_t transfer_limit)
      : s_(selection), transfer_limit_(transfer_limit) {}
  void Run();

 private:
  bool Serving() const { return connected_ && !s_.cancelled && !s_.finished; }
  void TakeRequests();
  void StartTransfers();
  void MakeRoom();
  void DropMostStalled();
  void Dispatch();
  void KeepPaceWithCompositor();
  void StopServing();
  void Wait();
  void ContinueTransfers(const std::vector<pollfd>& fds);
  bool Continue(Transfer& transfer);  // false once the transfer has ended
  void End(const Transfer& transfer);
  int MillisecondsUntilIdleLimit() const;

  WaylandSelection& s_;
  const std::size_t transfer_limit_;
  std::vector<Transfer> transfers_;
  std::vector<int> waiting_;    // readers' descriptors taken but not yet written to, oldest first
  std::size_t wide_pipes_ = 0;  // transfers under way whose pipe we widened
  bool connected_ = true;
};

void Server::Run() {
  for (;;) {
    KeepPaceWithCompositor();
    Dispatch();
    TakeRequests();
    StartTransfers();
    if (!Serving()) StopServing();
    if (!connected_ && transfers_.empty() && waiting_.empty()) return;
    Wait();
  }
}

// Only taken here, at the cost of a close for one let go: the first write, with
// the descriptor's set-up, waits until the compositor has nothing more for us or
// KeepPaceWithCompositor has read its fill.
void Server::TakeRequests() {
  for (int fd : s_.requested) {
    if (transfers_.size() + waiting_.size() >= transfer_limit_) MakeRoom();
    waiting_.push_back(fd);
  }
  s_.requested.clear();
}

// The oldest first, a few at a time: see kMostStartsPerTurn.
void Server::StartTransfers() {
  auto last =
      waiting_.begin() + static_cast<std::ptrdiff_t>(std::min(waiting_.size(), kMostStartsPerTurn));
  for (auto next = waiting_.begin(); next != last; ++next) {
    int fd = *next;
    // One slow reader must hold up neither the others nor the compositor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Transfer transfer{fd, 0, Clock::now(), IsPipe(fd), false};
    if (transfer.by_vmsplice && s_.text.size() > 64 * 1024 && wide_pipes_ < kMostWidePipes) {
      transfer.wide = fcntl(fd, F_SETPIPE_SZ, kWidePipe) >= kWidePipe;
      if (transfer.wide) ++wide_pipes_;
    }
    if (Continue(transfer)) transfers_.push_back(transfer);
  }
  waiting_.erase(waiting_.begin(), last);
}

// Transfers under way go first, the most stalled of them; with none, the
// requests that came first, which a flood pushed out as a stalled reader would.
void Server::MakeRoom() {
  if (!transfers_.empty()) return DropMostStalled();
  std::size_t dropped = std::max<std::size_t>(waiting_.size() / kDroppedAtOnce, 1);
  for (std::size_t i = 0; i < dropped; ++i) close(waiting_[i]);
  waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<std::ptrdiff_t>(dropped));
}

// Makes room for new readers. Refusing the newcomer instead would let a client
// that asks and never reads shut every reader out for as long as it keeps
// asking; the ones let go here have waited longest without reading, and would
// be the first the idle limit drops anyway. A flood comes in thousands of
// requests, each to be taken as fast as the compositor sends it: an eighth of
// the transfers goes at once, so that finding them costs each newcomer a few
// steps rather than a look at every transfer.
void Server::DropMostStalled() {
  std::size_t dropped = std::max<std::size_t>(transfers_.size() / kDroppedAtOnce, 1);
  auto first_kept = transfers_.begin() + static_cast<std::ptrdiff_t>(dropped);
  std::nth_element(
      transfers_.begin(), first_kept - 1, transfers_.end(),
      [](const Transfer& a, const Transfer& b) { return a.last_progress < b.last_progress; });
  for (auto transfer = transfers_.begin(); transfer != first_kept; ++transfer) End(*transfer);
  transfers_.erase(transfers_.begin(), first_kept);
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

// Sleeps until the compositor or a reader is ready, then moves every transfer
// along.
void Server::Wait() {
  // Events already queued go first: Run dispatches them and comes back.
  bool reading = connected_ && Wayland().display_prepare_read(s_.display) == 0;
  if (connected_ && !reading) return;
  std::vector<pollfd> fds;
  for (const Transfer& transfer : transfers_) fds.push_back({transfer.fd, POLLOUT, 0});
  if (reading) {
    // A compositor that reads slowly may leave some of our requests for later.
    if (Wayland().display_flush(s_.display) < 0 && errno != EAGAIN) {
      Wayland().display_cancel_read(s_.display);
      connected_ = false;
      return;
    }
    fds.push_back({Wayland().display_get_fd(s_.display), POLLIN, 0});
  }
  // Readers still waiting to be started go on at once.
  int timeout = !waiting_.empty() ? 0 : transfers_.empty() ? -1 : MillisecondsUntilIdleLimit();
  poll(fds.data(), fds.size(), timeout);
  if (reading && fds.back().revents != 0) {
    if (Wayland().display_read_events(s_.display) < 0) connected_ = false;
  } else if (reading) {
    Wayland().display_cancel_read(s_.display);
  }
  ContinueTransfers(fds);
}

// Writes to every reader that is ready, and drops those that have ended or
// stalled.
void Server::ContinueTransfers(const std::vector<pollfd>& fds) {
  Clock::time_point now = Clock::now();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& transfer = transfers_[i];
    bool going = true;
    if (fds[i].revents != 0) {
      going = Continue(transfer);
    } else if (IsIdle(transfer.last_progress, now)) {
      End(transfer);
      going = false;
    }
    if (going) transfers_[kept++] = transfer;
  }
  transfers_.resize(kept);
}

bool Server::Continue(Transfer& transfer) {
  for (;;) {
    std::string_view rest = s_.text.substr(transfer.written);
    if (rest.empty()) break;
    ssize_t n = Hand(transfer, rest);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    // EPIPE: the reader closed early, which ends only its own transfer.
    if (n < 0) break;
    transfer.written += static_cast<std::size_t>(n);
    transfer.last_progress = Clock::now();
  }
  End(transfer);
  return false;
}

void Server::End(const Transfer& transfer) {
  close(transfer.fd);
  if (transfer.wide) --wide_pipes_;
}

int Server::MillisecondsUntilIdleLimit() const {
  return MillisecondsUntilOldestIdles(
      transfers_, [](const Transfer& transfer) { return transfer.last_progress; }, Clock::now());
}

}  // namespace

Outcome StartWaylandSelection(WaylandSelection& selection, const std::string& peer,
                              const StartLink& link) {
  // A foreground that has gone has told its caller nothing: nothing may change now. Once the
  // request is out, it races the foreground's end.
  if (!link.CallerWaits()) return CannotOpenClipboard("clipin ended before the server started");
  // Once the compositor has answered, every later reader, the command's
  // included, is sent to our source.
  SetSelection(selection.device, selection.source);
  WaylandWait confirmed = RoundTripBefore(selection.display, Deadline::FromNow());
  if (confirmed == WaylandWait::kTimedOut) {
    return CannotOpenClipboard(DidNotAnswer(peer));
  }
  if (confirmed != WaylandWait::kDone) {
    return CannotOpenClipboard(WaylandErrorText(selection.display));
  }
  if (selection.finished && !selection.cancelled) {
    return CannotOpenClipboard("the Wayland compositor did not keep clipin's selection");
  }
  return std::nullopt;
}

void ServeWaylandSelection(WaylandSelection& selection) {
  Server(selection, TransferLimit(RaiseDescriptorLimit())).Run();
}
