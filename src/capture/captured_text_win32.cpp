// Growth of the captured text on Windows: a movable global block, the one the clipboard takes.
#include "capture/captured_text.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <utility>

// The block stays locked while the text grows; its handle is had back from
// the locked address, so the text keeps no handle of its own beside it.
//
// A block that moves exists twice for a moment, the old and the new, and a
// large block always moves: growing it in place is not to be had. So the
// block doubles only while it is small; past that, it moves once, to the
// largest block the address space still has room for. An untouched block is
// only address space (and, on Windows, commit charge), so that costs no
// memory, and the text never moves again: at the end it is trimmed, which
// leaves it where it is. A redirected file's block is made once, at its size
// (see CaptureInput), and never moves at all.

namespace {

constexpr std::size_t kLargest = PTRDIFF_MAX;
// Two blocks of up to this much at once cost little, and most texts end below it.
constexpr std::size_t kDoublingLimit = 16 * 1024 * 1024;

HGLOBAL HandleOf(char* data) { return data != nullptr ? GlobalHandle(data) : nullptr; }

void Free(char* data) {
  if (data == nullptr) return;
  HGLOBAL block = HandleOf(data);
  GlobalUnlock(block);
  GlobalFree(block);
}

// A new locked block of `capacity` bytes holding the text's `size` bytes, in
// place of the old one. False when no such block can be had: the text is as it was.
bool Move(char*& data, std::size_t size, std::size_t capacity) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, capacity);
  if (block == nullptr) return false;
  char* moved = static_cast<char*>(GlobalLock(block));
  if (moved == nullptr) {
    GlobalFree(block);
    return false;
  }
  if (size > 0) std::memcpy(moved, data, size);
  Free(data);
  data = moved;
  return true;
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

}  // namespace

CapturedText::~CapturedText() { Free(data_); }

void CapturedText::ClearRoom(std::size_t count) {
  SecureZeroMemory(Tail(), count < Room() ? count : Room());
}

// A global block's pages are the system's choice.
void CapturedText::UseSmallPages() {}

CapturedText::CapturedText(CapturedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      encoding_(std::exchange(other.encoding_, TextEncoding::kUtf8)) {}

CapturedText& CapturedText::operator=(CapturedText&& other) noexcept {
  if (this != &other) {
    Free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    encoding_ = std::exchange(other.encoding_, TextEncoding::kUtf8);
  }
  return *this;
}

bool CapturedText::Reserve(std::size_t wanted) {
  if (Room() >= wanted) return true;
  if (wanted > kLargest || size_ > kLargest - wanted) return false;
  std::size_t needed = size_ + wanted;
  std::size_t capacity = needed;
  if (data_ != nullptr) {
    // capacity_ is at most PTRDIFF_MAX, so doubling it cannot overflow.
    std::size_t doubled = capacity_ * 2 > needed ? capacity_ * 2 : needed;
    capacity = doubled <= kDoublingLimit ? doubled : LargestBlock(needed, kLargest);
  }
  if (capacity == 0 || !Move(data_, size_, capacity)) return false;
  capacity_ = capacity;
  return true;
}
