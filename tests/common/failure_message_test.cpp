// The one-line message: whatever a peer put in its reason, one line of text.
#include <gtest/gtest.h>

#include <string>

#include "common/failure.h"

namespace {

struct ShownCase {
  const char* name;
  std::string reason;
  std::string shown;  // the message's reason part
};

TEST(FailureMessageTest, ShowsControlCharactersEscaped) {
  const ShownCase cases[] = {
      {"plain", "Connection refused", "Connection refused"},
      {"line_feed", "first\nsecond", "first\\nsecond"},
      {"carriage_return_and_tab", "a\r\tb", "a\\r\\tb"},
      {"title_sequence", "\x1b]0;owned\x07 rest", "\\x1b]0;owned\\x07 rest"},
      {"colour_and_delete", "\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
      {"utf8_letters", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x99\x82",
       "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x99\x82"},
      // U+009B, the terminal's one-byte CSI, written in UTF-8.
      {"utf8_c1_control",
       "a\xC2\x9B"
       "31m",
       "a\\xc2\\x9b31m"},
      // A lone byte in 0x80-0x9F is a C1 control to an 8-bit terminal; Latin-1 letters pass.
      {"lone_c1_byte",
       "x\x9b"
       "1m",
       "x\\x9b1m"},
      {"latin1_letter", "caf\xE9", "caf\xE9"},
      {"nul", std::string("a\0b", 3), "a\\x00b"},
  };
  for (const ShownCase& c : cases) {
    EXPECT_EQ(FailureMessage(Failure{"cannot open the clipboard", c.reason}),
              "clipin: cannot open the clipboard: " + c.shown)
        << c.name;
  }
}

TEST(FailureMessageTest, CutsAnOverlongReasonToOneLine) {
  std::string message =
      FailureMessage(Failure{"cannot open the clipboard", std::string(5000, '\n')});
  EXPECT_LT(message.size(), 2048u);
  EXPECT_EQ(message.find('\n'), std::string::npos);
  EXPECT_EQ(message.rfind("clipin: cannot open the clipboard: \\n\\n", 0), 0u);
}

}  // namespace
