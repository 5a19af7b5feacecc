// Undumpable, out of core dumps, out of swap, read-only: the server's share of the text's
// secrecy, and what keeps what it serves unchanged.
#include "clipboard/posix/protect_served_text.h"

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace {

struct PageRange {
  void* start;
  std::size_t length;
};

// The text lies at the start of the captured block, pages of its own that
// are a copy-on-write share of the foreground's; its last page may also hold
// some of the block's unused room, which is marked alike and harms nothing
// by it.
PageRange PagesHolding(std::string_view text) {
  const auto page = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto first = reinterpret_cast<std::uintptr_t>(text.data());
  const std::uintptr_t start = first & ~(page - 1);
  const std::uintptr_t end = (first + text.size() + page - 1) & ~(page - 1);
  return {reinterpret_cast<void*>(start), end - start};
}

// Root may lock past the limit, but a text too large for it stays unlocked
// for everyone alike.
bool FitsUnderLockLimit(std::size_t length) {
  rlimit limit{};
  if (getrlimit(RLIMIT_MEMLOCK, &limit) != 0) return false;
  return limit.rlim_cur == RLIM_INFINITY || length <= limit.rlim_cur;
}

}  // namespace

void ProtectServedText(std::string_view text) {
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  if (text.empty()) return;
  PageRange pages = PagesHolding(text);
  // Still out of the dump should someone make the process dumpable again.
  madvise(pages.start, pages.length, MADV_DONTDUMP);
  // What a reader hands us to write to is its own choice, and a call that would read into
  // these pages (vmsplice from a pipe's read end, say) fails on them rather than change what
  // every later paste gets.
  mprotect(pages.start, pages.length, PROT_READ);
}

void LockServedText(std::string_view text) {
  if (text.empty()) return;
  PageRange pages = PagesHolding(text);
  if (!FitsUnderLockLimit(pages.length)) return;
  // The system call itself: the sanitizers' runtime turns mlock() into a no-op.
  syscall(SYS_mlock, pages.start, pages.length);
}
