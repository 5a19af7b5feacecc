// The captured text's block: pages of its own, moved when it grows, cleared before they go.
#include "capture/captured_text.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <utility>

namespace {

// Half the address range, so that doubling a capacity cannot overflow.
constexpr std::size_t kLargest = PTRDIFF_MAX / 2;

// From this size on the block asks for pages of 2 MiB. For a gigabyte that is
// 512 faults instead of 262,144, and it also shortens what comes after the
// input's end: the server's fork copies 512 page table entries instead of
// 262,144 (1 ms, not 35-45), reading our page map for the pages to clear takes
// 2 ms, not 28, and unmapping the block under 1 ms, not 50. Growing keeps
// them: Linux places a mapping this large on a 2 MiB boundary (from 6.7 on),
// so that mremap moves them whole; an older kernel splits the ones it moves
// into small pages, as they would have been without the advice. Where memory
// is too fragmented for large pages, the kernel compacts it first or gives
// small ones. Where large pages prove slower to fault in than small ones (a
// virtual machine's host that took freed memory back while it was idle must
// supply each anew, and a large page's fault then costs more than its small
// pages' would), the capture turns to small ones for the rest of the block:
// see UseSmallPages.
constexpr std::size_t kHugePage = 2 * 1024 * 1024;

std::size_t PageSize() { return static_cast<std::size_t>(sysconf(_SC_PAGESIZE)); }

std::size_t WholePages(std::size_t size) { return (size + PageSize() - 1) & ~(PageSize() - 1); }

// Left out of core dumps from the first byte read into it: a crash while reading, or after,
// would otherwise leave the text in a file. The mapping keeps that as mremap moves or grows it.
char* Map(std::size_t capacity) {
  void* block = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, capacity, MADV_DONTDUMP);
  return static_cast<char*>(block);
}

// The page table entries move, the bytes do not: the old range is gone at
// once, with no copy of the text left in it. Where there is no mremap, the
// bytes are copied and the old pages cleared.
char* Remap(char* block, std::size_t capacity, std::size_t grown) {
#ifdef MREMAP_MAYMOVE
  void* moved = mremap(block, capacity, grown, MREMAP_MAYMOVE);
  return moved == MAP_FAILED ? nullptr : static_cast<char*>(moved);
#else
  char* moved = Map(grown);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, block, capacity);
  explicit_bzero(block, capacity);
  munmap(block, capacity);
  return moved;
#endif
}

// /proc/self/pagemap's word for a page: present, and mapped by no other process.
constexpr std::uint64_t kPresent = std::uint64_t{1} << 63;
constexpr std::uint64_t kExclusive = std::uint64_t{1} << 56;

// Clears the pages of [block, block + capacity) that only this process maps.
// A page the background server still shares after its fork is the server's
// copy, which it serves: writing it would only copy it for us to clear (about
// two seconds a gigabyte), and unmapping ours leaves nothing of it here. A
// page never written holds nothing. Without the page map, every page is
// cleared.
void ClearOwnPages(char* block, std::size_t capacity) {
  const std::size_t page = PageSize();
  int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  std::uint64_t words[512];
  for (std::size_t at = 0; at < capacity;) {
    std::size_t count = std::min(std::size(words), (capacity - at) / page);
    off_t offset = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(block + at) / page * 8);
    ssize_t got = map < 0 ? -1 : pread(map, words, count * 8, offset);
    if (got != static_cast<ssize_t>(count * 8)) {
      explicit_bzero(block + at, capacity - at);
      break;
    }
    for (std::size_t i = 0; i < count; ++i) {
      if ((words[i] & (kPresent | kExclusive)) == (kPresent | kExclusive)) {
        explicit_bzero(block + at + i * page, page);
      }
    }
    at += count * page;
  }
  if (map >= 0) close(map);
}

// A short text's block has a page or two in memory: clearing them, a page the server shares
// among them (which this copies first), costs less than opening the page map. False, with
// nothing cleared, for a block with more pages in memory, or more pages than are looked at.
bool ClearFewPages(char* block, std::size_t capacity) {
  constexpr std::size_t kLookedAt = 64;
  constexpr std::size_t kFew = 4;
  const std::size_t page = PageSize();
  const std::size_t pages = capacity / page;
  unsigned char in_memory[kLookedAt];
  if (pages > kLookedAt || mincore(block, capacity, in_memory) != 0) return false;
  if (std::count_if(in_memory, in_memory + pages, [](unsigned char p) { return p & 1; }) >
      static_cast<std::ptrdiff_t>(kFew)) {
    return false;
  }
  for (std::size_t i = 0; i < pages; ++i) {
    if (in_memory[i] & 1) explicit_bzero(block + i * page, page);
  }
  return true;
}

void Release(char* block, std::size_t capacity) {
  if (block == nullptr) return;
  if (!ClearFewPages(block, capacity)) ClearOwnPages(block, capacity);
  munmap(block, capacity);
}

}  // namespace

CapturedText::~CapturedText() { Release(data_, capacity_); }

void CapturedText::ClearRoom(std::size_t count) { explicit_bzero(Tail(), std::min(count, Room())); }

CapturedText::CapturedText(CapturedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      small_pages_(std::exchange(other.small_pages_, false)),
      encoding_(std::exchange(other.encoding_, TextEncoding::kUtf8)) {}

CapturedText& CapturedText::operator=(CapturedText&& other) noexcept {
  if (this != &other) {
    Release(data_, capacity_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    small_pages_ = std::exchange(other.small_pages_, false);
    encoding_ = std::exchange(other.encoding_, TextEncoding::kUtf8);
  }
  return *this;
}

bool CapturedText::Reserve(std::size_t wanted) {
  if (Room() >= wanted) return true;
  if (wanted > kLargest || size_ > kLargest - wanted) return false;
  // Doubling keeps the number of moves logarithmic, and each move is the
  // page tables' alone.
  std::size_t needed = WholePages(size_ + wanted);
  std::size_t capacity = std::max(WholePages(capacity_ * 2), needed);
  auto grow = [&](std::size_t to) {
    return data_ == nullptr ? Map(to) : Remap(data_, capacity_, to);
  };
  char* grown = grow(capacity);
  if (grown == nullptr && capacity > needed) {
    // Near a memory limit a smaller step may still fit.
    capacity = needed;
    grown = grow(capacity);
  }
  if (grown == nullptr) return false;
  data_ = grown;
  capacity_ = capacity;
  if (capacity >= kHugePage && !small_pages_) madvise(data_, capacity_, MADV_HUGEPAGE);
  return true;
}

void CapturedText::UseSmallPages() {
  if (small_pages_) return;
  small_pages_ = true;
  // The whole block, never a part: one mapping, which mremap needs to grow it, and whose
  // exclusion from core dumps stays as it is.
  if (data_ != nullptr) madvise(data_, capacity_, MADV_NOHUGEPAGE);
}
