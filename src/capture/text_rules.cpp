// The text rules, as memchr scans: the bytes dropped are rare next to those kept.
#include "capture/text_rules.h"

#include <cstring>

namespace {

const char* Find(const char* from, const char* end, char byte) {
  const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
  return found != nullptr ? static_cast<const char*>(found) : end;
}

// Drops every carriage return and NUL byte, moving the kept runs down.
std::size_t DropIgnoredBytes(char* data, std::size_t length) {
  const char* end = data + length;
  const char* next_cr = Find(data, end, '\r');
  const char* next_nul = Find(data, end, '\0');
  char* out = data;
  const char* in = data;
  for (;;) {
    const char* drop = next_cr < next_nul ? next_cr : next_nul;
    std::size_t run = static_cast<std::size_t>(drop - in);
    if (out != in) std::memmove(out, in, run);
    out += run;
    if (drop == end) break;
    in = drop + 1;
    if (drop == next_cr) {
      next_cr = Find(in, end, '\r');
    } else {
      next_nul = Find(in, end, '\0');
    }
  }
  return static_cast<std::size_t>(out - data);
}

}  // namespace

TextRulesResult ApplyTextRules(char* data, std::size_t length) {
  const char* end = Find(data, data + length, '\x1a');
  bool end_of_text = end != data + length;
  return {DropIgnoredBytes(data, static_cast<std::size_t>(end - data)), end_of_text};
}
