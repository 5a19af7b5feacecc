// Writing the text to readers' descriptors without blocking: pages into pipes, a copy into
// anything else, a few readers started at a time and the stalled ones let go.
#include "clipboard/wayland/wayland_transfers.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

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

// A description of our own of the file behind a reader's `fd`, non-blocking: its flags are
// ours to set, while the reader's, shared with whatever else holds its descriptor (its
// standard output, say), stay as they were. Its own open as a terminal, never our controlling
// one. -1 where the file cannot be opened again (no /proc, or a kind that has no path).
int OpenOwnDescription(int fd) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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

// Only a descriptor open for writing is written to: through the read end of a pipe,
// vmsplice would copy the pipe's bytes into the text, and a write would fail at once for
// ever. Nothing of the reader's changes, but for the size of a pipe we widen, which is the
// pipe's own: its file's flags are shared with whatever else holds it, and a wait is bounded
// call by call (vmsplice's and send's own non-blocking forms), or on a description of our own
// of the same file. A regular file never makes us wait for a reader, so it is written as it
// stands, at the place the reader left.
std::optional<WaylandTransfers::Transfer> WaylandTransfers::Prepare(int fd) {
  int flags = fcntl(fd, F_GETFL);
  struct stat status;
  if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY || fstat(fd, &status) != 0) {
    close(fd);
    return std::nullopt;
  }
  Transfer transfer{fd, 0, Clock::now(), Way::kWrite, false};
  if (S_ISFIFO(status.st_mode)) {
    transfer.way = Way::kPages;
  } else if (S_ISSOCK(status.st_mode)) {
    transfer.way = Way::kSend;
  } else if (!S_ISREG(status.st_mode) && !S_ISBLK(status.st_mode)) {
    transfer.fd = OpenOwnDescription(fd);
    close(fd);
    if (transfer.fd < 0) return std::nullopt;
  }
  return transfer;
}

// The oldest first, a few at a time: see kMostStartsPerTurn.
void WaylandTransfers::StartSome() {
  auto last =
      waiting_.begin() + static_cast<std::ptrdiff_t>(std::min(waiting_.size(), kMostStartsPerTurn));
  for (auto next = waiting_.begin(); next != last; ++next) {
    std::optional<Transfer> transfer = Prepare(*next);
    if (!transfer) continue;
    if (transfer->way == Way::kPages && text_.size() > 64 * 1024 && wide_pipes_ < kMostWidePipes) {
      transfer->wide = fcntl(transfer->fd, F_SETPIPE_SZ, kWidePipe) >= kWidePipe;
      if (transfer->wide) ++wide_pipes_;
    }
    if (Continue(*transfer)) transfers_.push_back(*transfer);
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

void WaylandTransfers::ContinueReady(std::span<const pollfd> entries) {
  Clock::time_point now = Clock::now();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& transfer = transfers_[i];
    bool going = true;
    if (entries[i].revents != 0) going = Continue(transfer);
    // Also one that is ready time and again yet takes nothing.
    if (going && IsIdle(transfer.last_progress, now)) {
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

// Moves the next bytes of `rest` to the reader: the pages themselves into a
// pipe, a copy into anything else, each without waiting. A pipe then holds
// references to the text's pages rather than a copy, which it gives up as the
// reader reads; that is sound because the text never changes and stays mapped
// while we serve, and pages a pipe still holds once we have exited are the
// kernel's to free. The pages stay locked and out of core dumps as
// LockServedText and ProtectServedText left them: the pipe copies nothing out
// of them.
ssize_t WaylandTransfers::Hand(const Transfer& transfer, std::string_view rest) {
  switch (transfer.way) {
    case Way::kPages: {
      iovec pages{const_cast<char*>(rest.data()), rest.size()};
      return vmsplice(transfer.fd, &pages, 1, SPLICE_F_NONBLOCK);
    }
    case Way::kSend:
      return send(transfer.fd, rest.data(), rest.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case Way::kWrite:
      break;
  }
  return write(transfer.fd, rest.data(), rest.size());
}

bool WaylandTransfers::Continue(Transfer& transfer) {
  for (;;) {
    std::string_view rest = text_.substr(transfer.written);
    if (rest.empty()) break;
    ssize_t n = Hand(transfer, rest);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n < 0 && transfer.way == Way::kPages && errno != EPIPE) {
      // A kernel or a filter that refuses vmsplice still lets us write, on a description of
      // our own.
      int own = OpenOwnDescription(transfer.fd);
      if (own < 0) break;
      close(transfer.fd);
      transfer.fd = own;
      transfer.way = Way::kWrite;
      continue;
    }
    // EPIPE: the reader closed early, which ends only its own transfer. Nothing taken from a
    // whole text is a file that takes no more.
    if (n <= 0) break;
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
