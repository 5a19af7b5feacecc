// The capture loop: large reads straight into the text, the rules applied in place.
#include "capture/capture_input.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>

#include "capture/page_look_ahead.h"
#include "capture/read_input.h"
#include "capture/text_rules.h"

namespace {

// A pipe delivers at most its buffer per read (64 KiB on Linux, widened for a
// large input); a file gives as much as there is room for, up to a cap that
// keeps one read's page faults from delaying the first rule pass for long, and
// small enough that the rules find the bytes a read brought still in the
// processor's cache: dropping CR then costs a pass over the cache, not over memory.
constexpr std::size_t kSmallestRead = 64 * 1024;
constexpr std::size_t kLargestRead = 4 * 1024 * 1024;

// What followed the Ctrl-Z that ended a read of `count` bytes, which took in `read` bytes
// before it, after `before` bytes of earlier reads; `from_file` when the input is a regular
// file, whose rest is known without reading it. Nothing past the read is taken in: a Ctrl-Z
// ends the input, also one that goes on. A typed one is how a console ends the text, with the
// rest of its line after it.
std::optional<InputCut> CutAt(std::uint64_t before, std::size_t read, long count, bool from_file) {
  if (StandardInputIsTyped()) return std::nullopt;
  InputCut cut{
      before + read,
      static_cast<std::uint64_t>(count) - read - 1 + (from_file ? StandardInputLength() : 0),
      from_file};
  if (cut.after == 0) return std::nullopt;
  return cut;
}

// The rules pack a read's kept bytes at its start: the bytes they dropped or left after a
// Ctrl-Z stay behind them in the room, where the next read may not reach. They are cleared
// once the text is whole, so that the block holds the text and nothing else of the input.
class Leftovers {
 public:
  explicit Leftovers(CapturedText& text) : text_(text) {}
  ~Leftovers() {
    if (end_ > text_.Size()) text_.ClearRoom(end_ - text_.Size());
  }
  Leftovers(const Leftovers&) = delete;
  Leftovers& operator=(const Leftovers&) = delete;

  // A read of `count` bytes went to the text's tail.
  void Read(std::size_t count) { end_ = std::max(end_, text_.Size() + count); }

 private:
  CapturedText& text_;
  std::size_t end_ = 0;  // the furthest a read has written, from the block's start
};

Outcome ReadAll(CapturedText& text, PageLookAhead& look_ahead, bool from_file,
                std::optional<InputCut>* cut) {
  std::uint64_t taken = 0;  // bytes of input read so far
  Leftovers leftovers(text);
  Utf8Progress utf8;
  auto encoding = [&] { return utf8.Valid() ? TextEncoding::kUtf8 : TextEncoding::kOther; };
  for (;;) {
    if (text.Room() < kSmallestRead) {
      look_ahead.Pause();
      // The first block has room for two reads: a short input, whose second read finds its
      // end, never moves it.
      bool first = text.Size() + text.Room() == 0;
      if (!text.Reserve(first ? 2 * kSmallestRead : kSmallestRead)) {
        return Failure{"out of memory", ""};
      }
    }
    // Large pages save the server's fork and the block's unmapping most of their cost, but not
    // where each must first come back from the host.
    if (look_ahead.FaultsAreSlow()) text.UseSmallPages();
    look_ahead.Follow(text.Tail(), text.Room());
    long count = ReadStandardInput(text.Tail(), std::min(text.Room(), kLargestRead));
    if (count < 0) return Failure{"cannot read standard input", ErrnoText(errno)};
    if (count == 0) {
      text.SetEncoding(encoding());
      return std::nullopt;
    }
    leftovers.Read(static_cast<std::size_t>(count));
    TextRulesResult kept = ApplyTextRules(text.Tail(), static_cast<std::size_t>(count), utf8);
    text.Commit(kept.length);
    if (kept.end_of_text) {
      text.SetEncoding(encoding());
      if (cut != nullptr) *cut = CutAt(taken, kept.read, count, from_file);
      return std::nullopt;
    }
    taken += static_cast<std::uint64_t>(count);
  }
}

}  // namespace

Outcome CaptureInput(CapturedText& text, std::optional<InputCut>* cut) {
  // A redirected file's block is made once, with room for the read that finds
  // its end, rather than grown (on Windows, a block that grows moves, and is
  // there twice for a moment). When that much cannot be had, it grows as any
  // input does: a file of carriage returns, or with a Ctrl-Z, may still fit.
  std::size_t length = StandardInputLength();
  if (length > 0 && length <= SIZE_MAX - kSmallestRead) text.Reserve(length + kSmallestRead);
  PageLookAhead look_ahead;
  Outcome outcome = ReadAll(text, look_ahead, length > 0, cut);
  // The clipboard may fork a server next: no second thread may live by then.
  look_ahead.Stop(outcome ? nullptr : text.Tail());
  return outcome;
}

std::string InputCutReason(const InputCut& cut) {
  return "after " + std::to_string(cut.before) + " bytes of input; the " +
         std::to_string(cut.after) + (cut.all_known ? "" : " or more") +
         " bytes after it were left out";
}
