// Writes the capture cases as the capture fuzzer's seeds: `write_capture_seeds DIR`. Each case
// goes in twice, read whole and read a byte at a time, in the fuzzer's input layout.
#include <cstdio>
#include <fstream>
#include <string>

#include "support/capture_cases.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_capture_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  for (const clipin_test::TextCase& c : clipin_test::CaptureCases()) {
    // No read sizes: one read of everything. One size byte of 0: reads of one byte.
    const std::pair<const char*, std::string> layouts[] = {{".whole", std::string(1, '\0')},
                                                           {".bytewise", std::string(2, '\0')}};
    for (const auto& [suffix, head] : layouts) {
      std::string seed = head;
      if (seed.size() == 2) seed[0] = 1;
      std::ofstream file(dir + "/" + c.name + suffix, std::ios::binary);
      file << seed << c.input;
      if (!file) return 1;
    }
  }
  return 0;
}
