// Growth of the captured text on Windows: a movable global block, the one the clipboard takes.
#include <windows.h>

#include <cstdint>
#include <utility>

#include "capture/captured_text.h"

// The block stays locked while the text grows; its handle is had back from
// the locked address, so the text keeps no handle of its own beside it.

namespace {

// Half the address range, so that doubling a capacity cannot overflow.
constexpr std::size_t kLargest = PTRDIFF_MAX / 2;

HGLOBAL HandleOf(char* data) { return data != nullptr ? GlobalHandle(data) : nullptr; }

// Moves the block to `capacity` bytes (makes it, when there is none yet) and
// locks it again. False when no such block can be had: the text is as it was.
bool Regrow(char*& data, std::size_t capacity) {
  if (data == nullptr) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, capacity);
    if (block == nullptr) return false;
    data = static_cast<char*>(GlobalLock(block));
    return true;
  }
  HGLOBAL block = HandleOf(data);
  GlobalUnlock(block);
  HGLOBAL grown = GlobalReAlloc(block, capacity, GMEM_MOVEABLE);
  data = static_cast<char*>(GlobalLock(grown != nullptr ? grown : block));
  return grown != nullptr;
}

bool CanHave(std::size_t capacity) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, capacity);
  if (block == nullptr) return false;
  GlobalFree(block);
  return true;
}

// The largest capacity from `least` up to `most` that a new block can have,
// to a MiB; 0 when not even `least` fits.
std::size_t LargestBlock(std::size_t least, std::size_t most) {
  constexpr std::size_t kPrecision = 1024 * 1024;
  if (!CanHave(least)) return 0;
  while (most - least > kPrecision) {
    std::size_t middle = least + (most - least) / 2;
    if (CanHave(middle)) {
      least = middle;
    } else {
      most = middle;
    }
  }
  return least;
}

void Free(char* data) {
  if (data == nullptr) return;
  HGLOBAL block = HandleOf(data);
  GlobalUnlock(block);
  GlobalFree(block);
}

}  // namespace

CapturedText::~CapturedText() { Free(data_); }

CapturedText::CapturedText(CapturedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CapturedText& CapturedText::operator=(CapturedText&& other) noexcept {
  if (this != &other) {
    Free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool CapturedText::Reserve(std::size_t wanted) {
  if (Room() >= wanted) return true;
  if (wanted > kLargest || size_ > kLargest - wanted) return false;
  std::size_t needed = size_ + wanted;
  std::size_t doubled = capacity_ * 2 > needed ? capacity_ * 2 : needed;
  if (Regrow(data_, doubled)) {
    capacity_ = doubled;
    return true;
  }
  // A large block is moved, not grown in place, and a 32-bit address space
  // soon has no room for the old block and the doubled one at once. Moving it
  // costs a copy, finding the largest block that still fits costs nothing (an
  // untouched block is only address space): the text moves once, as far as it can.
  std::size_t capacity = LargestBlock(needed, doubled);
  if (capacity == 0 || !Regrow(data_, capacity)) return false;
  capacity_ = capacity;
  return true;
}

void* CapturedText::ReleaseGlobalBlock() {
  if (!Reserve(1)) return nullptr;
  data_[size_] = '\0';
  HGLOBAL block = HandleOf(data_);
  GlobalUnlock(block);
  // Whoever copies the block takes its whole size, not the text's. Shrinking
  // leaves it where it is; one that could not be trimmed still holds the text.
  if (HGLOBAL trimmed = GlobalReAlloc(block, size_ + 1, GMEM_MOVEABLE)) block = trimmed;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return block;
}
