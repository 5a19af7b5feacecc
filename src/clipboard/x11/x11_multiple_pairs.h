// MULTIPLE's list of (target, property) pairs, as the requestor wrote it, judged before any work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Paste clients ask for a handful of targets at once (the text in two or three types,
// TARGETS, TIMESTAMP); 64 leaves room for any of them while bounding what one request can make
// the server write: 64 conversions, none over one property's worth.
inline constexpr std::size_t kMostMultiplePairs = 64;

// The words to read of the list: one past the most accepted, so that a longer list shows in
// the words themselves as well as in the bytes the X server says it left.
inline constexpr std::size_t kMultipleWordsToRead = 2 * kMostMultiplePairs + 1;

struct MultiplePair {
  std::uint32_t target;
  std::uint32_t property;
  bool refused;  // written back with None as its property, not converted
};

// The pairs of `words` (format 32), or nothing when the list is refused as a whole: more than
// kMostMultiplePairs pairs (`bytes_after` not 0 means the X server holds more), or an odd
// number of words. A pair is refused when its property is None or `list_property` (the
// conversion would overwrite the list being answered), or its target is `multiple`.
std::optional<std::vector<MultiplePair>> ParseMultiplePairs(std::span<const std::uint32_t> words,
                                                            std::uint32_t bytes_after,
                                                            std::uint32_t list_property,
                                                            std::uint32_t multiple);
