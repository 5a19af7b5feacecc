// Readers' descriptors the Wayland server writes the text to: the writes, the cap on how many
// go at once, and the idle drop.
#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "clipboard/posix/idle_limit.h"

// No one pastes this many at once; past it, a flood of requests would only make
// every poll longer.
inline constexpr std::size_t kMostTransfers = 4096;

// How many transfers may go at once while `reserved` descriptors stay free for others, once
// the soft limit on descriptors is raised as far as the hard one lets it: readers are many
// only when something asks without reading, and that must not cost the selection.
std::size_t TransferLimitLeaving(rlim_t reserved);

class WaylandTransfers {
 public:
  using Clock = IdleClock;

  // `text` stays mapped, read-only and unchanged while any transfer goes on.
  WaylandTransfers(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}
  ~WaylandTransfers();
  WaylandTransfers(const WaylandTransfers&) = delete;
  WaylandTransfers& operator=(const WaylandTransfers&) = delete;

  // Takes a reader's descriptor, to be owned and closed here; it waits for StartSome. At the
  // limit, the most stalled transfers are let go first, or with none under way the readers
  // that came first.
  void Take(int fd);

  // Sets up the oldest waiting readers, a few dozen at most, and writes to each what it takes
  // at once.
  void StartSome();

  // Appends a POLLOUT entry for each transfer under way, in the order ContinueReady reads them.
  void AddPollEntries(std::vector<pollfd>& entries) const;

  // For poll(): 0 while readers wait to be started, -1 with no transfer under way, else the
  // milliseconds until the next one idles out.
  int PollTimeout() const;

  // Writes to every reader whose entry, from the front of `entries` as AddPollEntries put
  // them, is ready, and drops those that have ended or made no progress for kIdleLimit.
  void ContinueReady(std::span<const pollfd> entries);

  bool Empty() const { return transfers_.empty() && waiting_.empty(); }

 private:
  // How the text reaches a reader: the pages into its pipe, a copy into its socket, a copy
  // written to its file or to a description of our own of that file.
  enum class Way { kPages, kSend, kWrite };

  struct Transfer {
    int fd;
    std::size_t written;
    Clock::time_point last_progress;
    Way way;
    bool wide;  // we widened the reader's pipe
  };

  // The transfer for a reader's descriptor, or none for one that cannot take the text
  // without a write back into it or a wait on the reader.
  static std::optional<Transfer> Prepare(int fd);
  static ssize_t Hand(const Transfer& transfer, std::string_view rest);

  void MakeRoom();
  void DropMostStalled();
  bool Continue(Transfer& transfer);  // false once the transfer has ended
  void End(const Transfer& transfer);

  std::string_view text_;
  const std::size_t limit_;
  std::vector<Transfer> transfers_;
  std::vector<int> waiting_;    // readers' descriptors taken but not yet written to, oldest first
  std::size_t wide_pipes_ = 0;  // transfers under way whose pipe we widened
};
