// The text rules' pass on a text already in memory, without any reading: `bench_text BYTES KIND |
// bench_rules [ROUNDS] [copy]` takes the text from standard input, then applies the rules to a
// fresh copy of it ROUNDS times (7 unless told), in blocks of 4 MiB as the capture reads a file,
// and prints the median, the fastest and the slowest pass in seconds per GiB. With `copy`, each
// pass copies the text instead, block by block, into memory already touched: the reference.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "capture/text_rules.h"

namespace {

std::vector<char> ReadAll() {
  std::vector<char> text;
  std::size_t size = 0;
  for (;;) {
    if (text.size() - size < (1u << 20))
      text.resize(std::max<std::size_t>(text.size() * 2, 1u << 24));
    ssize_t count = read(STDIN_FILENO, text.data() + size, text.size() - size);
    if (count <= 0) break;
    size += static_cast<std::size_t>(count);
  }
  text.resize(size);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  bool copy_only = argc > 2 && std::strcmp(argv[2], "copy") == 0;
  std::vector<char> text = ReadAll();
  if (text.empty() || rounds < 1) {
    std::fprintf(stderr, "usage: bench_text BYTES KIND | bench_rules [ROUNDS]\n");
    return 2;
  }
  std::vector<char> copy(text.size());
  std::vector<double> seconds;
  std::size_t kept = 0;
  bool utf8 = false;
  for (int round = 0; round < rounds; ++round) {
    std::memcpy(copy.data(), text.data(), text.size());
    auto start = std::chrono::steady_clock::now();
    Utf8Progress progress;
    kept = 0;
    constexpr std::size_t kBlock = 4u << 20;
    for (std::size_t at = 0; at < copy.size(); at += kBlock) {
      std::size_t length = std::min(kBlock, copy.size() - at);
      if (copy_only) {
        std::memcpy(copy.data() + at, text.data() + at, length);
        kept += length;
        continue;
      }
      TextRulesResult result = ApplyTextRules(copy.data() + at, length, progress);
      kept += result.length;
      if (result.end_of_text) break;
    }
    seconds.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    utf8 = progress.Valid();
  }
  std::sort(seconds.begin(), seconds.end());
  double per_gib = static_cast<double>(1u << 30) / static_cast<double>(text.size());
  std::printf("%.6f %.6f %.6f\n", seconds[seconds.size() / 2] * per_gib, seconds.front() * per_gib,
              seconds.back() * per_gib);
  std::fprintf(stderr, "bench_rules: %zu bytes kept of %zu, %s\n", kept, text.size(),
               utf8 ? "UTF-8" : "not UTF-8");
  return 0;
}
