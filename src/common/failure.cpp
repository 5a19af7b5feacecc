// Formatting and printing of the one-line failure message.
#include "common/failure.h"

#include <cstdio>
#include <cstring>

std::string ErrnoText(int error_number) { return std::strerror(error_number); }

namespace {

constexpr std::size_t kLongestLine = 2048;

// The length of the well-formed UTF-8 character at the start of `text`, or 0
// when it does not start with one (overlong forms and surrogates included).
std::size_t Utf8Length(std::string_view text) {
  auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
  auto follows = [&](std::size_t at, unsigned low, unsigned high) {
    return at < text.size() && byte(at) >= low && byte(at) <= high;
  };
  unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1, 0x80, 0xBF) ? 2 : 0;
  if (lead >= 0xE0 && lead <= 0xEF) {
    unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
    unsigned high = lead == 0xED ? 0x9F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (lead >= 0xF0 && lead <= 0xF4) {
    unsigned low = lead == 0xF0 ? 0x90 : 0x80;
    unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
    return follows(1, low, high) && follows(2, 0x80, 0xBF) && follows(3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// The message line, built in a fixed buffer: running out of memory is one of
// the failures reported. What does not fit is cut off; the line feed always
// ends it.
class Line {
 public:
  void Append(std::string_view text) {
    for (char c : text) Put(c);
  }

  // Reasons come from peers (an X server, a compositor, tmux): a line feed in
  // one would break the one line, an escape byte would reach the terminal.
  // C0 and C1 control characters and DEL are shown as escapes; so is a byte
  // that is no part of a UTF-8 character and would be a C1 control to an
  // 8-bit terminal. Other bytes, a Latin-1 or ANSI code page letter among
  // them, pass as they are.
  void AppendShown(std::string_view text) {
    while (!text.empty()) {
      auto byte = static_cast<unsigned char>(text[0]);
      std::size_t length = byte >= 0x80 ? Utf8Length(text) : 1;
      bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[1]) < 0xA0;
      if (byte < 0x20 || byte == 0x7F || c1 || (length == 0 && byte < 0xA0)) {
        for (std::size_t i = 0; i < (c1 ? 2 : 1); ++i) PutEscaped(text[i]);
        text.remove_prefix(c1 ? 2 : 1);
        continue;
      }
      if (length == 0) length = 1;
      Append(text.substr(0, length));
      text.remove_prefix(length);
    }
  }

  // The line with its line feed.
  std::string_view Finish() {
    text_[size_++] = '\n';
    return {text_, size_};
  }

 private:
  void Put(char c) {
    if (size_ < sizeof text_ - 1) text_[size_++] = c;
  }

  void PutEscaped(char c) {
    switch (c) {
      case '\n':
        return Append("\\n");
      case '\r':
        return Append("\\r");
      case '\t':
        return Append("\\t");
      default:
        static constexpr char kDigits[] = "0123456789abcdef";
        auto byte = static_cast<unsigned char>(c);
        const char escaped[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
        return Append({escaped, sizeof escaped});
    }
  }

  char text_[kLongestLine];
  std::size_t size_ = 0;
};

void FormatLine(Line& line, std::string_view what, std::string_view reason) {
  line.Append("clipin: ");
  line.AppendShown(what);
  if (!reason.empty()) {
    line.Append(": ");
    line.AppendShown(reason);
  }
}

// Written at once, so the line stays whole.
void WriteLine(std::string_view what, std::string_view reason) {
  Line line;
  FormatLine(line, what, reason);
  std::string_view text = line.Finish();
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

std::string FailureMessage(const Failure& failure) {
  Line line;
  FormatLine(line, failure.what, failure.reason);
  std::string_view text = line.Finish();
  text.remove_suffix(1);
  return std::string(text);
}

void ReportFailure(const Failure& failure) { WriteLine(failure.what, failure.reason); }

void ReportNotice(std::string_view what, std::string_view reason) { WriteLine(what, reason); }
