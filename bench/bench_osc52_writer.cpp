// The terminal's start-up floor: read the input, write it to /dev/tty as one OSC 52 sequence.
#include <fcntl.h>
#include <unistd.h>

#include <string>

// Holds the whole input in memory and base64-encodes it, so the terminal gets nothing until the
// input ends.
int main() {
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string sequence = "\033]52;c;";
  for (std::size_t i = 0; i < text.size(); i += 3) {
    // The cast keeps bytes above 0x7f from sign-extending over their neighbours' bits.
    unsigned v = static_cast<unsigned char>(text[i]) << 16;
    if (i + 1 < text.size()) v |= static_cast<unsigned char>(text[i + 1]) << 8;
    if (i + 2 < text.size()) v |= static_cast<unsigned char>(text[i + 2]);
    sequence += kDigits[(v >> 18) & 63];
    sequence += kDigits[(v >> 12) & 63];
    // A short last group is padded: "Ma" becomes "TWE=".
    sequence += i + 1 < text.size() ? kDigits[(v >> 6) & 63] : '=';
    sequence += i + 2 < text.size() ? kDigits[v & 63] : '=';
  }
  sequence += '\a';
  // Reaches the controlling terminal even with standard output redirected; without one, the exit
  // status is 1.
  int tty = open("/dev/tty", O_WRONLY | O_CLOEXEC);
  if (tty < 0) return 1;
  // A partial write also counts as failure.
  return write(tty, sequence.data(), sequence.size()) == static_cast<ssize_t>(sequence.size()) ? 0
                                                                                               : 1;
}
