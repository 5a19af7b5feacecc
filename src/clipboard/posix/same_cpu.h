// Keeping a new server on its caller's processor until it has reported its start.
#pragma once

#include <sched.h>

// While it lives, the calling thread may run only on the processor it runs on now, and so may
// every process it starts meanwhile; the earlier set of processors comes back with
// Release(), in the caller and in each such process on its own.
//
// The caller only waits while the server starts, so the two take turns on one processor:
// neither wakes an idle one (in a virtual machine, tens of microseconds each time) for each
// word between them. Where the set cannot be read or narrowed, nothing changes.
class SameCpu {
 public:
  SameCpu();
  ~SameCpu() { Release(); }
  SameCpu(const SameCpu&) = delete;
  SameCpu& operator=(const SameCpu&) = delete;

  // Async-signal-safe: one system call, on memory of this process's own.
  void Release();

 private:
  cpu_set_t earlier_;
  bool pinned_ = false;
};
