// The benchmark's input: `bench_text BYTES [crlf|lf|utf8] [kept]` writes that
// many bytes of log-like text to standard output, lines of 1 to 160 characters,
// ended by CR-LF (with a NUL byte now and then, both of which clipin drops) or by
// LF alone (kept whole, so that clipin holds exactly BYTES), or with `utf8` lines of
// UTF-8-heavy words ended by LF, kept whole too. With `kept` it only
// prints how many of those bytes the text rules keep.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

// One block, repeated: large enough that no reader sees a short period.
constexpr std::size_t kBlock = 4 * 1024 * 1024;

// Words of UTF-8-heavy text: most characters two to four bytes long, so that
// every block of it takes the careful UTF-8 check.
const char* const kUtf8Words[] = {
    "\xc5\x81\xc3\xb3"
    "d\xc5\xba",                                 // Łódź
    "\xd0\x96\xd0\xb8\xd0\xb7\xd0\xbd\xd1\x8c",  // Жизнь
    "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1",  // Ωμέγα
    "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",      // 日本語
    "\xf0\x9f\x98\x80",                          // an emoji
    "caf\xc3\xa9"};

// The same numbers on every run, so that every run reads the same text.
class Random {
 public:
  std::uint32_t operator()() {
    state_ = state_ * 6364136223846793005u + 1442695040888963407u;
    return static_cast<std::uint32_t>(state_ >> 33);
  }

 private:
  std::uint64_t state_ = 0x9e3779b97f4a7c15u;
};

std::vector<char> MakeUtf8Block() {
  std::vector<char> block;
  block.reserve(kBlock + 256);
  Random next;
  while (block.size() < kBlock) {
    std::size_t words = 1 + next() % 20;
    for (std::size_t i = 0; i < words; ++i) {
      const char* word = kUtf8Words[next() % std::size(kUtf8Words)];
      block.insert(block.end(), word, word + std::strlen(word));
      block.push_back(' ');
    }
    block.push_back('\n');
  }
  // Cut at a character's end, so that the text repeated stays valid.
  std::size_t end = kBlock;
  while (block[end] != '\n') --end;
  block.resize(end + 1);
  return block;
}

std::vector<char> MakeBlock(bool crlf) {
  std::vector<char> block;
  block.reserve(kBlock + 256);
  Random next;
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz      0123456789:./-=[]ABCDEFXYZ";
  while (block.size() < kBlock) {
    std::size_t length = 1 + next() % 160;
    for (std::size_t i = 0; i < length; ++i)
      block.push_back(kLetters[next() % (sizeof kLetters - 1)]);
    if (crlf) block.push_back('\r');
    block.push_back('\n');
  }
  block.resize(kBlock);
  block.back() = '\n';
  // A few stray NUL bytes, as database dumps have.
  if (crlf) block[kBlock / 2] = '\0';
  return block;
}

bool WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t count = write(STDOUT_FILENO, data, size);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    data += count;
    size -= static_cast<std::size_t>(count);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_text BYTES [crlf|lf|utf8] [kept]\n");
    return 2;
  }
  std::size_t left = std::strtoull(argv[1], nullptr, 10);
  std::string kind = argc < 3 ? "crlf" : argv[2];
  bool count_kept = argc > 3 && std::string(argv[3]) == "kept";
  std::vector<char> block = kind == "utf8" ? MakeUtf8Block() : MakeBlock(kind != "lf");
  const std::size_t period = block.size();
  auto dropped = [&block](std::size_t from, std::size_t count) {
    auto first = block.begin() + static_cast<std::ptrdiff_t>(from);
    auto last = first + static_cast<std::ptrdiff_t>(count);
    return static_cast<std::size_t>(std::count(first, last, '\r') + std::count(first, last, '\0'));
  };
  std::size_t kept = 0;
  // Writes of 1 MiB: as a file copy would, and more than a pipe takes at once.
  constexpr std::size_t kWrite = 1024 * 1024;
  std::size_t offset = 0;
  while (left > 0) {
    std::size_t count = left < kWrite ? left : kWrite;
    if (offset + count > period) count = period - offset;
    if (count_kept) {
      kept += count - dropped(offset, count);
    } else if (!WriteAll(block.data() + offset, count)) {
      return 1;
    }
    offset = (offset + count) % period;
    left -= count;
  }
  if (count_kept) std::printf("%zu\n", kept);
  return 0;
}
