// Fuzzes MULTIPLE's pair-list parser against a word-by-word model of its rules.
//
// Input layout: byte 0 is the list's own property and byte 1 the MULTIPLE atom (small
// numbers, so that the words meet them often); byte 2 gives bytes_after (0 below 128, else
// four times itself); byte 3's low bit says whether each word of the rest is one byte or
// four (little-endian), the rest being the words.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "clipboard/x11/x11_multiple_pairs.h"

namespace {

// The rules one word at a time, in the list's order: obviously right, to hold the parser to.
std::optional<std::vector<MultiplePair>> ModelOfRules(const std::vector<std::uint32_t>& words,
                                                      std::uint32_t bytes_after,
                                                      std::uint32_t list_property,
                                                      std::uint32_t multiple) {
  if (bytes_after != 0) return std::nullopt;
  std::vector<MultiplePair> pairs;
  std::optional<std::uint32_t> target;
  for (std::uint32_t word : words) {
    if (!target) {
      target = word;
      continue;
    }
    bool refused = word == 0 || word == list_property || *target == multiple;
    pairs.push_back({*target, word, refused});
    target.reset();
    if (pairs.size() > kMostMultiplePairs) return std::nullopt;
  }
  if (target) return std::nullopt;
  return pairs;
}

[[noreturn]] void Fail(const char* what, std::size_t words) {
  std::fprintf(stderr, "pair list differs from the model: %s (%zu words)\n", what, words);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 4) return 0;
  std::uint32_t list_property = data[0];
  std::uint32_t multiple = data[1];
  std::uint32_t bytes_after = data[2] < 128 ? 0 : std::uint32_t{data[2]} * 4;
  std::size_t width = (data[3] & 1) != 0 ? 4 : 1;
  std::vector<std::uint32_t> words;
  for (std::size_t at = 4; at + width <= size; at += width) {
    std::uint32_t word = 0;
    for (std::size_t i = 0; i < width; ++i) word |= std::uint32_t{data[at + i]} << (8 * i);
    words.push_back(word);
  }

  auto got = ParseMultiplePairs(words, bytes_after, list_property, multiple);
  auto want = ModelOfRules(words, bytes_after, list_property, multiple);
  if (got.has_value() != want.has_value()) {
    Fail(got ? "accepted a list the model refuses" : "refused a list the model accepts",
         words.size());
  }
  if (!got) return 0;
  if (got->size() != want->size()) Fail("a different number of pairs", words.size());
  for (std::size_t i = 0; i < got->size(); ++i) {
    const MultiplePair& g = (*got)[i];
    const MultiplePair& w = (*want)[i];
    if (g.target != w.target || g.property != w.property || g.refused != w.refused) {
      Fail("a different pair", words.size());
    }
  }
  return 0;
}
