// Fuzzes the capture loop, and each way the text rules can run, against a byte-by-byte model
// of them and of UTF-8, with the input arriving in reads of sizes the fuzzer chooses.
//
// Input layout: byte 0 says how many of the following bytes are read sizes
// (count % 32; none means one read of everything); each size byte gives a read
// of 1 to 256 bytes, used in turn; the rest is standard input.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/capture_input.h"
#include "capture/text_rules.h"
#include "support/text_rules_model.h"

namespace {

// A sequenced-packet socket hands the reader one record per read, so the
// record sizes become the read boundaries the capture loop sees.
void SendRecords(int socket, std::string_view input, const std::vector<std::size_t>& sizes) {
  std::size_t next = 0;
  while (!input.empty()) {
    std::size_t size = sizes.empty() ? input.size() : sizes[next++ % sizes.size()];
    if (size > input.size()) size = input.size();
    // The reader stops at a Ctrl-Z and closes its end: then this fails.
    if (send(socket, input.data(), size, MSG_NOSIGNAL) != static_cast<ssize_t>(size)) break;
    input.remove_prefix(size);
  }
  shutdown(socket, SHUT_WR);
}

[[noreturn]] void Fail(const char* what, std::string_view got, std::string_view want) {
  std::fprintf(stderr, "capture differs from the model: %s (got %zu bytes, want %zu)\n", what,
               got.size(), want.size());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t count = data[0] % 32;
  if (size < 1 + count) return 0;
  std::vector<std::size_t> sizes;
  for (std::size_t i = 0; i < count; ++i) sizes.push_back(std::size_t{data[1 + i]} + 1);
  std::string_view input(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  int sockets[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sockets) != 0) std::abort();
  if (dup2(sockets[0], STDIN_FILENO) != STDIN_FILENO) std::abort();
  close(sockets[0]);
  std::thread writer(SendRecords, sockets[1], input, std::cref(sizes));

  CapturedText text;
  Outcome failure = CaptureInput(text);
  // Replacing the reader's end (never leaving fd 0 free for the next socket)
  // ends a writer still sending after a Ctrl-Z.
  static const int kNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  dup2(kNull, STDIN_FILENO);
  writer.join();
  close(sockets[1]);

  std::string want = clipin_test::ModelOfRules(input);
  if (failure) Fail(FailureMessage(*failure).c_str(), text.View(), want);
  if (text.View() != want) Fail("different bytes", text.View(), want);
  bool utf8 = clipin_test::ModelIsUtf8(want);
  if ((text.Encoding() == TextEncoding::kUtf8) != utf8) Fail("UTF-8 misjudged", text.View(), want);

  // Every way the rules can run, on the whole input as one block, not only the one the
  // capture took on this processor.
  for (TextRulesPath path : {TextRulesPath::kBytes, TextRulesPath::kWords, TextRulesPath::kVectors,
                             TextRulesPath::kShuffledVectors, TextRulesPath::kAvx2Vectors,
                             TextRulesPath::kAvx512Vectors, TextRulesPath::kCompressedVectors}) {
    if (!HasTextRulesPath(path)) continue;
    std::string block(input);
    Utf8Progress progress;
    TextRulesResult kept = ApplyTextRulesBy(path, block.data(), block.size(), progress);
    std::string_view got(block.data(), kept.length);
    if (got != want) Fail("different bytes on one of the paths", got, want);
    if (progress.Valid() != utf8) Fail("UTF-8 misjudged on one of the paths", got, want);
    if (kept.end_of_text != (input.find('\x1a') != std::string_view::npos)) {
      Fail("Ctrl-Z missed or made up on one of the paths", got, want);
    }
  }
  return 0;
}
