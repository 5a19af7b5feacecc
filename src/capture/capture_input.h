// Capture of all of standard input as the captured text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "capture/captured_text.h"
#include "common/failure.h"

// Where the first Ctrl-Z ended the text while input went on after it.
struct InputCut {
  std::uint64_t before;  // bytes of input before the Ctrl-Z
  std::uint64_t after;   // bytes after it, as far as they are known
  bool all_known;        // `after` is all there was: the input is a regular file
};

// Reads standard input to its end (or to the first Ctrl-Z) and appends it to
// `text` under the text rules, and sets its encoding from the kept bytes. On failure the caller
// must not use the text: "cannot read standard input" with the system's reason, or "out of memory".
// When bytes are known to follow the Ctrl-Z, and the input is not typed, `cut`
// (if given) says where the text ended.
Outcome CaptureInput(CapturedText& text, std::optional<InputCut>* cut = nullptr);

// The notice's reason for a cut: where the text ends and what was left out.
std::string InputCutReason(const InputCut& cut);
