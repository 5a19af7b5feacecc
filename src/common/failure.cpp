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
  std::string line = FailureMessage(failure) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}
