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
  // A large block is moved, not grown in place, so that while it moves the
  // old and the new one are both there: in a 32-bit address space the
  // doubled block may not fit when a smaller step still does. The steps
  // shrink by halves down to what is needed.
  std::size_t needed = size_ + wanted;
  std::size_t capacity = capacity_ * 2 > needed ? capacity_ * 2 : needed;
  while (!Regrow(data_, capacity)) {
    if (capacity == needed) return false;
    std::size_t step = (capacity - capacity_) / 2;
    capacity = capacity_ + step > needed ? capacity_ + step : needed;
  }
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
