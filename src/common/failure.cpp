// Formatting and printing of the one-line failure message.
#include "common/failure.h"

#include <cstdio>
#include <cstring>

std::string ErrnoText(int error_number) { return std::strerror(error_number); }

namespace {

constexpr std::size_t kLongestLine = 2048;

// The message line with its line feed, formatted without allocating, since
// running out of memory is one of the failures reported. Returns its length.
std::size_t FormatLine(const Failure& failure, char (&line)[kLongestLine]) {
  const char* separator = failure.reason.empty() ? "" : ": ";
  int length = std::snprintf(line, sizeof line, "clipin: %s%s%s\n", failure.what.c_str(), separator,
                             failure.reason.c_str());
  if (length < 0) return 0;
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof line) {
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  return size;
}

}  // namespace

std::string FailureMessage(const Failure& failure) {
  char line[kLongestLine];
  std::size_t size = FormatLine(failure, line);
  return std::string(line, size > 0 ? size - 1 : 0);
}

void ReportFailure(const Failure& failure) {
  // Written at once, so the line stays whole.
  char line[kLongestLine];
  std::fwrite(line, 1, FormatLine(failure, line), stderr);
}
