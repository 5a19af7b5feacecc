// Standard input on Linux: read(2) on descriptor 0.
#include "capture/read_input.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace {

// A terminal that has hung up (its window closed, its connection lost) reads as
// end of input, but only a read already waiting when it happens fails: any
// later one returns 0. The terminal's settings can no longer be read then, and
// that tells the two apart.
bool IsHungUpTerminal() {
  termios settings;
  return tcgetattr(STDIN_FILENO, &settings) != 0 && errno == EIO;
}

}  // namespace

long ReadStandardInput(char* buffer, std::size_t size) {
  // A pipe's 64 KiB buffer makes the producer and us take turns every 64 KiB;
  // the largest an unprivileged process may set (1 MiB) cuts those turns
  // sixteenfold. Worth the system call only once the input proves large (the
  // text's room has grown), and once per process, which reads one input.
  static bool widened = false;
  if (!widened && size >= 1024 * 1024) {
    widened = true;
    fcntl(STDIN_FILENO, F_SETPIPE_SZ, 1024 * 1024);
  }
  for (;;) {
    ssize_t count = read(STDIN_FILENO, buffer, size);
    if (count == 0 && IsHungUpTerminal()) {
      errno = EIO;
      return -1;
    }
    if (count >= 0) return static_cast<long>(count);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    // A producer may hand us a non-blocking pipe or terminal: wait for data
    // instead of mistaking "nothing yet" for an error.
    pollfd input{STDIN_FILENO, POLLIN, 0};
    if (poll(&input, 1, -1) < 0 && errno != EINTR) return -1;
  }
}

bool StandardInputIsTyped() { return isatty(STDIN_FILENO) != 0; }

std::size_t StandardInputLength() {
  struct stat status;
  if (fstat(STDIN_FILENO, &status) != 0 || !S_ISREG(status.st_mode)) return 0;
  off_t at = lseek(STDIN_FILENO, 0, SEEK_CUR);
  if (at < 0 || at >= status.st_size) return 0;
  auto left = static_cast<std::uintmax_t>(status.st_size - at);
  return left < SIZE_MAX ? static_cast<std::size_t>(left) : SIZE_MAX;
}
