// Standard input on Windows: the C runtime's _read on descriptor 0, in binary mode.
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "capture/read_input.h"

namespace {

// Wine's ReadFile costs in proportion to the buffer it is handed, whatever
// arrives: reading into all of a large block's room doubled a capture's time.
// A pipe brings at most its buffer per read anyway.
constexpr std::size_t kLargestRead = 1024 * 1024;

}  // namespace

long ReadStandardInput(char* buffer, std::size_t size) {
  // Text mode turns CR-LF into LF and stops at Ctrl-Z, but keeps a lone CR;
  // binary mode hands over the bytes as they are, for the text rules to apply.
  // A handle that is not there fails here and again in _read, which reports it.
  [[maybe_unused]] static const int previous_mode = _setmode(0, _O_BINARY);
  unsigned count = static_cast<unsigned>(size < kLargestRead ? size : kLargestRead);
  int got = _read(0, buffer, count);
  if (got >= 0) return got;
  // A pipe whose writer has gone is the end of the input, not a failure:
  // msvcrt's _read returns 0 there, and a runtime saying EPIPE means the same.
  if (errno == EPIPE) return 0;
  return -1;
}
