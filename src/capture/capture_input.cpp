// The capture loop: large reads straight into the text, the rules applied in place.
#include "capture/capture_input.h"

#include <algorithm>
#include <cerrno>

#include "capture/read_input.h"
#include "capture/text_rules.h"

namespace {

// A pipe delivers at most its buffer (64 KiB on Linux) per read; a file gives
// as much as there is room for, up to a cap that keeps one read's page faults
// from delaying the first rule pass for long.
constexpr std::size_t kSmallestRead = 64 * 1024;
constexpr std::size_t kLargestRead = 16 * 1024 * 1024;

}  // namespace

Outcome CaptureInput(CapturedText& text) {
  for (;;) {
    if (text.Room() < kSmallestRead && !text.Reserve(kSmallestRead)) {
      return Failure{"out of memory", ""};
    }
    long count = ReadStandardInput(text.Tail(), std::min(text.Room(), kLargestRead));
    if (count < 0) return Failure{"cannot read standard input", ErrnoText(errno)};
    if (count == 0) return std::nullopt;
    TextRulesResult kept = ApplyTextRules(text.Tail(), static_cast<std::size_t>(count));
    text.Commit(kept.length);
    if (kept.end_of_text) return std::nullopt;
  }
}
