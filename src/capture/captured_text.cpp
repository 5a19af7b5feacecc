// Growth of the captured text's block.
#include "capture/captured_text.h"

#include <cstdint>
#include <cstdlib>
#include <utility>

namespace {
// Half the address range, so that doubling a capacity cannot overflow.
constexpr std::size_t kLargest = PTRDIFF_MAX / 2;
}  // namespace

CapturedText::~CapturedText() { std::free(data_); }

CapturedText::CapturedText(CapturedText&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

CapturedText& CapturedText::operator=(CapturedText&& other) noexcept {
  if (this != &other) {
    std::free(data_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

bool CapturedText::Reserve(std::size_t wanted) {
  if (Room() >= wanted) return true;
  if (wanted > kLargest || size_ > kLargest - wanted) return false;
  // Doubling keeps the number of moves logarithmic; large blocks are moved by
  // remapping their pages, not by copying them.
  std::size_t needed = size_ + wanted;
  std::size_t doubled = capacity_ * 2;
  std::size_t capacity = doubled > needed ? doubled : needed;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr && capacity > needed) {
    // Near a memory limit a smaller step may still fit.
    capacity = needed;
    grown = std::realloc(data_, capacity);
  }
  if (grown == nullptr) return false;
  data_ = static_cast<char*>(grown);
  capacity_ = capacity;
  return true;
}
