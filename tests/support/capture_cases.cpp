// The capture cases, with what each must become.
#include "support/capture_cases.h"

namespace clipin_test {

const std::vector<TextCase>& CaptureCases() {
  // Longer than two of the pieces a line reader would cut it into.
  static const std::string kLongLine = std::string(2 * 4095 + 17, 'x');
  static const std::vector<TextCase> cases = {
      {"empty", "", ""},
      {"crlf_lines", "one\r\ntwo\r\n", "one\ntwo\n"},
      {"lone_carriage_return", "a\rb", "ab"},
      {"carriage_returns_anywhere", "\ra\rb\r\r\nc\r", "ab\nc"},
      {"only_carriage_returns", "\r\r\r", ""},
      {"ctrl_z_ends_the_input", "kept\nalso\x1a dropped\r\n\x1a never\n", "kept\nalso"},
      {"lone_ctrl_z", "\x1a", ""},
      {"nul_dropped_alone", std::string("ab\0cd\nef\n", 9), "abcd\nef\n"},
      {"nul_runs", std::string("\0\0x\0", 4), "x"},
      {"mixed_drops_then_byte", std::string("\r\0\r\0z", 5), "z"},
      {"high_bytes_unchanged", "caf\xc3\xa9 \x80\xfe\xff\x7f\n", "caf\xc3\xa9 \x80\xfe\xff\x7f\n"},
      {"last_line_without_line_feed", "first\nlast", "first\nlast"},
      {"long_line_whole", kLongLine + "\r\nend", kLongLine + "\nend"},
  };
  return cases;
}

}  // namespace clipin_test
