// The capture reference: all of standard input into one growing buffer, and nothing else.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int main() {
  std::size_t capacity = 64 * 1024;
  std::size_t size = 0;
  char* data = static_cast<char*>(std::malloc(capacity));
  for (;;) {
    if (capacity - size < 64 * 1024) {
      capacity *= 2;
      data = static_cast<char*>(std::realloc(data, capacity));
      if (data == nullptr) return 1;
    }
    ssize_t count = read(STDIN_FILENO, data + size, capacity - size);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return 1;
    if (count == 0) break;
    size += static_cast<std::size_t>(count);
  }
  // The bytes are kept to the end, as a capture would keep them.
  std::free(data);
  return 0;
}
