// The look-ahead on Linux: madvise(MADV_POPULATE_WRITE) in steps, a little ahead of the reader.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>

#include "capture/page_look_ahead.h"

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

std::uintptr_t PageSize() { return static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE)); }

char* PageUp(char* address) {
  std::uintptr_t page = PageSize();
  return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(address) + page - 1) &
                                 ~(page - 1));
}

char* PageDown(char* address) {
  return reinterpret_cast<char*>(reinterpret_cast<std::uintptr_t>(address) & ~(PageSize() - 1));
}

}  // namespace

struct PageLookAhead::State {
  std::mutex mutex;
  std::condition_variable wake;  // the reader moved on, or stop
  std::condition_variable idle;  // the thread has left the block alone
  char* tail = nullptr;          // the reader's position; nullptr while paused
  char* limit = nullptr;         // the block's end
  char* done = nullptr;          // faulted in up to here
  bool busy = false;             // inside madvise, without the lock
  bool stop = false;
  bool unsupported = false;  // the kernel has no MADV_POPULATE_WRITE
  std::thread thread;

  // The next step to fault in, empty when far enough ahead.
  std::pair<char*, char*> NextStep() {
    if (tail == nullptr) return {nullptr, nullptr};
    char* from = std::max(done, PageUp(tail));
    char* to = PageDown(std::min({from + kStep, tail + kWindow, limit}));
    return from < to ? std::pair{from, to} : std::pair<char*, char*>{nullptr, nullptr};
  }

  void Run() {
    std::unique_lock lock(mutex);
    for (;;) {
      wake.wait(lock, [this] { return stop || NextStep().first != nullptr; });
      if (stop) return;
      auto [from, to] = NextStep();
      busy = true;
      lock.unlock();
      int error =
          madvise(from, static_cast<std::size_t>(to - from), MADV_POPULATE_WRITE) == 0 ? 0 : errno;
      lock.lock();
      busy = false;
      idle.notify_all();
      if (error == EINVAL) {
        unsupported = true;
        return;
      }
      // On other failures (memory short) the reader's own faults report it.
      if (tail != nullptr) done = to;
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
    // A block that moved starts afresh; pages it had are faulted in already.
    if (s.done < tail || s.done > tail + room) s.done = PageUp(tail);
    s.tail = tail;
    s.limit = tail + room;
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
  s.tail = nullptr;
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
  if (end != nullptr && s.tail != nullptr && PageUp(end) < s.done) {
    char* from = PageUp(end);
    madvise(from, static_cast<std::size_t>(s.done - from), MADV_DONTNEED);
  }
}
