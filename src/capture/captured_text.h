// The captured text: one growing block of memory, the only copy of the input.
#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

// What the captured bytes are, for the clipboards whose types name an encoding:
// valid UTF-8 (RFC 3629), or bytes in some other encoding, passed on as they are.
enum class TextEncoding { kUtf8, kOther };

// On Linux the block is pages of its own: growing it moves them without
// leaving a copy behind, and the destructor clears them before it gives them
// back, so that nothing of the text stays in the process. On Windows it is a
// movable global block, kept locked: the one the clipboard takes as it is.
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
  // Said by the capture, which checks the bytes as it keeps them; empty text is UTF-8.
  TextEncoding Encoding() const { return encoding_; }
  void SetEncoding(TextEncoding encoding) { encoding_ = encoding; }

  // Makes room for at least `wanted` bytes after the text. False when memory
  // is exhausted; the text is then unchanged.
  bool Reserve(std::size_t wanted);

  // The room after the text, to be filled and then committed.
  char* Tail() { return data_ + size_; }
  std::size_t Room() const { return capacity_ - size_; }
  void Commit(std::size_t count) { size_ += count; }
  // Clears the first `count` bytes of the room, which a read filled and the text did not keep,
  // in a way the compiler cannot drop.
  void ClearRoom(std::size_t count);

  // From here on the block is faulted in in small pages: large ones have proved slower to come
  // by than small ones (see PageLookAhead::FaultsAreSlow). Pages it has keep their size, and
  // the block stays one mapping, out of core dumps as before.
  void UseSmallPages();

  // Gives up the block, Size() + Room() bytes as this platform makes it, to a
  // back end that takes it as it is (Windows hands it to the clipboard with
  // nothing copied); it is then the caller's, and the text is empty.
  char* ReleaseBlock() {
    size_ = 0;
    capacity_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
  bool small_pages_ = false;
  TextEncoding encoding_ = TextEncoding::kUtf8;
};
