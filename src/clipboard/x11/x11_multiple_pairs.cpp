// MULTIPLE's pair list: bounded and judged without the X server, so that it can be fuzzed.
#include "clipboard/x11/x11_multiple_pairs.h"

namespace {

constexpr std::uint32_t kNone = 0;

}  // namespace

std::optional<std::vector<MultiplePair>> ParseMultiplePairs(std::span<const std::uint32_t> words,
                                                            std::uint32_t bytes_after,
                                                            std::uint32_t list_property,
                                                            std::uint32_t multiple) {
  if (bytes_after != 0 || words.size() > 2 * kMostMultiplePairs || words.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<MultiplePair> pairs;
  pairs.reserve(words.size() / 2);
  for (std::size_t i = 0; i < words.size(); i += 2) {
    std::uint32_t target = words[i];
    std::uint32_t property = words[i + 1];
    bool refused = property == kNone || property == list_property || target == multiple;
    pairs.push_back({target, property, refused});
  }
  return pairs;
}
