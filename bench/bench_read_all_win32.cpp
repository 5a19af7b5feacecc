// The Wine capture reference: all of standard input into one doubling buffer, and nothing else.
#include <windows.h>

#include <cstdlib>

int main() {
  std::size_t capacity = 64 * 1024;
  std::size_t size = 0;
  char* data = static_cast<char*>(std::malloc(capacity));
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  for (;;) {
    if (capacity - size < 64 * 1024) {
      capacity *= 2;
      data = static_cast<char*>(std::realloc(data, capacity));
      if (data == nullptr) return 1;
    }
    // What a pipe holds at most: a larger buffer brings no more per call.
    DWORD got = 0;
    if (!ReadFile(input, data + size, 64 * 1024, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      return 1;
    }
    if (got == 0) break;
    size += got;
  }
  // The bytes are kept to the end, as a capture would keep them.
  std::free(data);
  return 0;
}
