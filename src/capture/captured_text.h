// The captured text: one growing block of memory, the only copy of the input.
#pragma once

#include <cstddef>
#include <string_view>

// On POSIX the block is pages of its own: growing it moves them without
// leaving a copy behind, and the destructor clears them before it gives them
// back, so that nothing of the text stays in the process.
class CapturedText {
 public:
  CapturedText() = default;
  ~CapturedText();
  CapturedText(const CapturedText&) = delete;
  CapturedText& operator=(const CapturedText&) = delete;
  CapturedText(CapturedText&& other) noexcept;
  CapturedText& operator=(CapturedText&& other) noexcept;

  std::string_view View() const { return {data_, size_}; }
  std::size_t Size() const { return size_; }

  // Makes room for at least `wanted` bytes after the text. False when memory
  // is exhausted; the text is then unchanged.
  bool Reserve(std::size_t wanted);

  // The room after the text, to be filled and then committed.
  char* Tail() { return data_ + size_; }
  std::size_t Room() const { return capacity_ - size_; }
  void Commit(std::size_t count) { size_ += count; }

  // Windows, where the block is the movable global block the clipboard takes:
  // ends it with a NUL, trims it to the text and gives it up unlocked, as an
  // HGLOBAL that is then the caller's. Null when no room for the NUL could be
  // had. The text is empty afterwards. (Defined by the Windows capture only.)
  void* ReleaseGlobalBlock();

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};
