// The look-ahead on Linux: madvise(MADV_POPULATE_WRITE) in steps, a little ahead of the reader.
#include "capture/page_look_ahead.h"

#include <sys/mman.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14
#endif

namespace {

// Steps of a few MiB keep the thread's calls few; a window of a few steps
// stays ahead of a reader at full speed while the resident size grows by no
// more than the window past the text.
constexpr std::size_t kStep = 4 * 1024 * 1024;
constexpr std::size_t kWindow = 16 * 1024 * 1024;
// Below this much room the reader's own faults cost less than a thread.
constexpr std::size_t kWorthIt = 4 * 1024 * 1024;

// Addresses as numbers: the window ahead may reach past the block's end,
// where pointer arithmetic would be undefined.
using Address = std::uintptr_t;

Address PageSize() { return static_cast<Address>(sysconf(_SC_PAGESIZE)); }
Address PageUp(Address address) { return (address + PageSize() - 1) & ~(PageSize() - 1); }
Address PageDown(Address address) { return address & ~(PageSize() - 1); }
Address AddressOf(const char* pointer) { return reinterpret_cast<Address>(pointer); }

// The thread's own processor time and page faults: what its faults cost, not how long a busy
// machine kept it from running, and not the pages the reader faulted in first.
struct ThreadUsage {
  std::int64_t nanoseconds;
  long faults;
};
ThreadUsage OwnUsage() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return {std::int64_t{now.tv_sec} * 1000000000 + now.tv_nsec, usage.ru_minflt + usage.ru_majflt};
}

// What the thread's latest faults of large pages have cost beyond what small pages' would: a
// small page's fault costs about the same wherever its memory comes from, while a large page's
// costs far less than its small pages' when the memory is at hand, and far more when the host
// must supply it first. Memory still at hand is handed out before memory the host took back,
// so time that fast large pages saved earlier is not set against slow ones later: it would
// only keep the capture on them longer. The slack keeps a fault a little slow (a compaction)
// from deciding alone; past it, little has been lost to large pages before the capture gives
// them up. A fault that gave a small page after all counts as a cheap large one, which is as
// it should be: the block has small pages then anyway.
class FaultCost {
 public:
  // True once the faults have run over small pages' cost by more than the slack since they
  // were last within it.
  bool Add(long faults, std::int64_t nanoseconds) {
    double budget = static_cast<double>(faults) * kLargePage / kSmallPageBytesPerNanosecond;
    over_ = std::max(0.0, over_ + static_cast<double>(nanoseconds) - budget);
    return over_ > static_cast<double>(kSlack);
  }

 private:
  static constexpr double kLargePage = 2 * 1024 * 1024;
  // Twice the rate at which small pages fault in on the machines measured, cold or not: large
  // pages that come in no faster than that have lost their point.
  static constexpr double kSmallPageBytesPerNanosecond = 8.0;
  static constexpr std::int64_t kSlack = 1'000'000;
  double over_ = 0;
};

}  // namespace

struct PageLookAhead::State {
  std::mutex mutex;
  std::condition_variable wake;  // the reader moved on, or stop
  std::condition_variable idle;  // the thread has left the block alone
  Address tail = 0;              // the reader's position; 0 while paused
  Address limit = 0;             // the block's end
  Address done = 0;              // faulted in up to here
  bool busy = false;             // inside madvise, without the lock
  bool stop = false;
  bool unsupported = false;  // the kernel has no MADV_POPULATE_WRITE
  FaultCost cost;
  std::atomic<bool> slow{false};
  std::thread thread;

  // The next step to fault in, empty when far enough ahead.
  std::pair<Address, Address> NextStep() {
    if (tail == 0) return {0, 0};
    Address from = std::max(done, PageUp(tail));
    Address to = PageDown(std::min({from + kStep, tail + kWindow, limit}));
    return from < to ? std::pair{from, to} : std::pair<Address, Address>{0, 0};
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || NextStep().first != 0; });
      if (stop) return;
      auto [from, to] = NextStep();
      busy = true;
      lock.unlock();
      ThreadUsage began = OwnUsage();
      int error =
          madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE) == 0 ? 0 : errno;
      ThreadUsage ended = OwnUsage();
      if (error == 0 && !slow.load(std::memory_order_relaxed) &&
          cost.Add(ended.faults - began.faults, ended.nanoseconds - began.nanoseconds)) {
        slow.store(true, std::memory_order_relaxed);
      }
      lock.lock();
      busy = false;
      idle.notify_all();
      if (error == EINVAL) {
        unsupported = true;
        return;
      }
      // On other failures (memory short) the reader's own faults report it.
      if (tail != 0) done = to;
    }
  }
};

PageLookAhead::PageLookAhead() : state_(std::make_unique<State>()) {}

PageLookAhead::~PageLookAhead() { Stop(nullptr); }

void PageLookAhead::Follow(char* tail, std::size_t room) {
  State& s = *state_;
  if (!s.thread.joinable() && (room < kWorthIt || s.stop)) return;
  {
    std::lock_guard lock(s.mutex);
    if (s.unsupported) return;
    Address from = AddressOf(tail);
    // A block that moved starts afresh; pages it had are faulted in already.
    if (s.done < from || s.done > from + room) s.done = PageUp(from);
    s.tail = from;
    s.limit = from + room;
  }
  if (!s.thread.joinable()) {
    try {
      s.thread = std::thread([&s] { s.Run(); });
    } catch (const std::system_error&) {
      // No thread to spare (a process limit, or memory short): the reader
      // takes its own faults, as it would without us.
      s.stop = true;
    }
  } else {
    s.wake.notify_one();
  }
}

void PageLookAhead::Pause() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  std::unique_lock lock(s.mutex);
  s.tail = 0;
  s.idle.wait(lock, [&s] { return !s.busy; });
}

void PageLookAhead::Stop(char* end) {
  State& s = *state_;
  if (!s.thread.joinable()) {
    s.stop = true;
    return;
  }
  {
    std::lock_guard lock(s.mutex);
    s.stop = true;
  }
  s.wake.notify_one();
  s.thread.join();
  if (end != nullptr && s.tail != 0 && PageUp(AddressOf(end)) < s.done) {
    Address from = PageUp(AddressOf(end));
    madvise(reinterpret_cast<void*>(from), s.done - from, MADV_DONTNEED);
  }
}

bool PageLookAhead::FaultsAreSlow() const { return state_->slow.load(std::memory_order_relaxed); }
