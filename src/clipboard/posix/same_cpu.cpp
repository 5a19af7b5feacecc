// One processor for a caller and the server it waits for, then the earlier set again.
#include "clipboard/posix/same_cpu.h"

SameCpu::SameCpu() {
  // More processors than a cpu_set_t holds: the set cannot be put back whole, so it is kept.
  if (sched_getaffinity(0, sizeof earlier_, &earlier_) != 0) return;
  int here = sched_getcpu();
  if (here < 0 || here >= CPU_SETSIZE || !CPU_ISSET(here, &earlier_) || CPU_COUNT(&earlier_) < 2) {
    return;
  }
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(here, &one);
  pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
}

void SameCpu::Release() {
  if (!pinned_) return;
  pinned_ = false;
  sched_setaffinity(0, sizeof earlier_, &earlier_);
}
