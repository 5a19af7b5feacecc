// Formatting and printing of the one-line failure message.
#include "common/failure.h"

#include <cstdio>
#include <cstring>

std::string ErrnoText(int error_number) { return std::strerror(error_number); }

std::string FailureMessage(const Failure& failure) {
  std::string line = "clipin: " + failure.what;
  if (!failure.reason.empty()) line += ": " + failure.reason;
  return line;
}

void ReportFailure(const Failure& failure) {
  // Formatted without allocating, since running out of memory is one of the
  // failures reported, and written at once, so the line stays whole.
  char line[2048];
  const char* separator = failure.reason.empty() ? "" : ": ";
  int length = std::snprintf(line, sizeof line, "clipin: %s%s%s\n", failure.what.c_str(), separator,
                             failure.reason.c_str());
  if (length < 0) return;
  std::size_t size = static_cast<std::size_t>(length);
  if (size >= sizeof line) {
    size = sizeof line - 1;
    line[size - 1] = '\n';
  }
  std::fwrite(line, 1, size, stderr);
}
