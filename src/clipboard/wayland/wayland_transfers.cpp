// Writing the text to readers' descriptors without blocking: pages into pipes, a copy into
// anything else, a few readers started at a time and the stalled ones let go.
#include "clipboard/wayland/wayland_transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// Readers set up and first written to between two of the server's reads of the
// compositor's connection. A first write may hand a reader the whole text (1 MiB into a
// widened pipe took some 35 us, a read of the connection about 1.5 us a request), so 64
// cost a few milliseconds, while the compositor's buffer towards the server holds some
// thousands of requests: the rest wait for the next turn, and a burst of requests never
// outruns the reading of them.
constexpr std::size_t kMostStartsPerTurn = 64;
// The share of the transfers let go at once when a newcomer finds no room: one in this many.
constexpr std::size_t kDroppedAtOnce = 8;

// A reader's pipe holds 64 KiB, and every 64 KiB the reader and we take turns,
// which costs more than moving the pages. The largest an unprivileged process
// may set (1 MiB) cuts those turns sixteenfold. Only a few pipes at a time are
// widened: the kernel counts their size against their owner's share of pipe
// memory, and a user past that share gets small pipes everywhere.
constexpr int kWidePipe = 1024 * 1024;
constexpr std::size_t kMostWidePipes = 8;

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
ssize_t Hand(int fd, bool& by_vmsplice, std::string_view rest) {
  if (by_vmsplice) {
    iovec pages{const_cast<char*>(rest.data()), rest.size()};
    ssize_t n = vmsplice(fd, &pages, 1, SPLICE_F_NONBLOCK);
    if (n >= 0 || errno == EAGAIN || errno == EINTR || errno == EPIPE) return n;
    // A kernel or a filter that refuses vmsplice still lets us write.
    by_vmsplice = false;
  }
  return write(fd, rest.data(), rest.size());
}

}  // namespace

std::size_t TransferLimitLeaving(rlim_t reserved) {
  rlim_t descriptors = RaiseDescriptorLimit();
  if (descriptors == RLIM_INFINITY) return kMostTransfers;
  rlim_t room = descriptors > reserved ? descriptors - reserved : 1;
  return static_cast<std::size_t>(std::min<rlim_t>(room, kMostTransfers));
}

WaylandTransfers::~WaylandTransfers() {
  for (const Transfer& transfer : transfers_) close(transfer.fd);
  for (int fd : waiting_) close(fd);
}

// Only taken here, at the cost of a close for one let go: the first write, with
// the descriptor's set-up, waits for StartSome, which the server calls once the
// compositor has nothing more for it or it has read its fill.
void WaylandTransfers::Take(int fd) {
  if (transfers_.size() + waiting_.size() >= limit_) MakeRoom();
  waiting_.push_back(fd);
}

// The oldest first, a few at a time: see kMostStartsPerTurn.
void WaylandTransfers::StartSome() {
  auto last =
      waiting_.begin() + static_cast<std::ptrdiff_t>(std::min(waiting_.size(), kMostStartsPerTurn));
  for (auto next = waiting_.begin(); next != last; ++next) {
    int fd = *next;
    // One slow reader must hold up neither the others nor the compositor.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    Transfer transfer{fd, 0, Clock::now(), IsPipe(fd), false};
    if (transfer.by_vmsplice && text_.size() > 64 * 1024 && wide_pipes_ < kMostWidePipes) {
      transfer.wide = fcntl(fd, F_SETPIPE_SZ, kWidePipe) >= kWidePipe;
      if (transfer.wide) ++wide_pipes_;
    }
    if (Continue(transfer)) transfers_.push_back(transfer);
  }
  waiting_.erase(waiting_.begin(), last);
}

void WaylandTransfers::AddPollEntries(std::vector<pollfd>& entries) const {
  for (const Transfer& transfer : transfers_) entries.push_back({transfer.fd, POLLOUT, 0});
}

// Readers still waiting to be started go on at once.
int WaylandTransfers::PollTimeout() const {
  if (!waiting_.empty()) return 0;
  return MillisecondsUntilOldestIdles(
      transfers_, [](const Transfer& transfer) { return transfer.last_progress; }, Clock::now());
}

void WaylandTransfers::ContinueReady(const std::vector<pollfd>& entries) {
  Clock::time_point now = Clock::now();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& transfer = transfers_[i];
    bool going = true;
    if (entries[i].revents != 0) {
      going = Continue(transfer);
    } else if (IsIdle(transfer.last_progress, now)) {
      End(transfer);
      going = false;
    }
    if (going) transfers_[kept++] = transfer;
  }
  transfers_.resize(kept);
}

// Transfers under way go first, the most stalled of them; with none, the
// requests that came first, which a flood pushed out as a stalled reader would.
void WaylandTransfers::MakeRoom() {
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
void WaylandTransfers::DropMostStalled() {
  std::size_t dropped = std::max<std::size_t>(transfers_.size() / kDroppedAtOnce, 1);
  auto first_kept = transfers_.begin() + static_cast<std::ptrdiff_t>(dropped);
  std::nth_element(
      transfers_.begin(), first_kept - 1, transfers_.end(),
      [](const Transfer& a, const Transfer& b) { return a.last_progress < b.last_progress; });
  for (auto transfer = transfers_.begin(); transfer != first_kept; ++transfer) End(*transfer);
  transfers_.erase(transfers_.begin(), first_kept);
}

bool WaylandTransfers::Continue(Transfer& transfer) {
  for (;;) {
    std::string_view rest = text_.substr(transfer.written);
    if (rest.empty()) break;
    ssize_t n = Hand(transfer.fd, transfer.by_vmsplice, rest);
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

void WaylandTransfers::End(const Transfer& transfer) {
  close(transfer.fd);
  if (transfer.wide) --wide_pipes_;
}
