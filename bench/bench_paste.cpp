// The paste reader: `bench_paste x11 BYTES` fetches CLIPBOARD as UTF8_STRING
// (following INCR) with the tests' own X11 reader, `bench_paste wayland BYTES` the data-control
// selection as text/plain;charset=utf-8 through a pipe, `bench_paste pipe BYTES` reads standard
// input, each into the same buffer, and prints the transfer's seconds. The buffer is touched before
// the clock starts, so that both ways measure the transport alone.
// `bench_paste pages BYTES` is the Wayland paste's floor: it takes standard input, before the
// clock, into one block of 2 MiB pages, and hands that to a pipe widened to 1 MiB as clipin's
// Wayland server hands its text, by one non-blocking vmsplice of all that is left each time the
// pipe has room, from a second thread, while this one reads the pipe as the others.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "peers/wayland/data_control_reader.h"
#include "peers/x11/x11_reader.h"

namespace {

using Clock = std::chrono::steady_clock;

class Sink {
 public:
  explicit Sink(std::size_t size) : bytes_(size + 1, 'x') {}
  char* Tail() { return bytes_.data() + size_; }
  std::size_t Room() const { return bytes_.size() - size_; }
  bool Append(const void* data, std::size_t count) {
    if (count > Room()) return false;
    std::memcpy(Tail(), data, count);
    size_ += count;
    return true;
  }
  void Commit(std::size_t count) { size_ += count; }
  std::size_t Size() const { return size_; }

 private:
  std::vector<char> bytes_;
  std::size_t size_ = 0;
};

bool ReadPipe(Sink& sink, int fd = STDIN_FILENO) {
  for (;;) {
    // Up to 1 MiB per read, as a reader of a large pipe would ask.
    std::size_t want = sink.Room() < (1u << 20) ? sink.Room() : (1u << 20);
    ssize_t count = read(fd, sink.Tail(), want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    sink.Commit(static_cast<std::size_t>(count));
  }
}

// The tests' own X11 reader, its answer's room touched before the clock starts.
bool ReadClipboard(std::size_t expected, Clock::time_point& start, std::size_t& got) {
  const char* display = std::getenv("DISPLAY");
  X11Reader reader(display != nullptr ? display : "");
  reader.PrepareFor(expected);
  start = Clock::now();
  std::optional<X11Answer> answer = reader.Convert("UTF8_STRING");
  if (!answer) return false;
  got = answer->bytes.size();
  return true;
}

// The tests' own data-control reader; the pipe is read into the touched room.
bool ReadWayland(Sink& sink, Clock::time_point& start) {
  DataControlReader reader;
  std::string failure;
  bool ok = OpenDataControlReader(reader, failure) && reader.selection != nullptr;
  int fds[2];
  if (ok && pipe(fds) == 0) {
    start = Clock::now();
    zwlr_data_control_offer_v1_receive(reader.selection, "text/plain;charset=utf-8", fds[1]);
    wl_display_flush(reader.display);
    close(fds[1]);
    ok = ReadPipe(sink, fds[0]);
    close(fds[0]);
  } else {
    ok = false;
  }
  if (!failure.empty()) std::fprintf(stderr, "bench_paste: %s\n", failure.c_str());
  CloseDataControlReader(reader);
  return ok;
}

// The text as the server holds it: one copy, in 2 MiB pages, all faulted in.
char* HoldInput(std::size_t size) {
  void* block = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return nullptr;
  madvise(block, size, MADV_HUGEPAGE);
  auto* text = static_cast<char*>(block);
  for (std::size_t got = 0; got < size;) {
    ssize_t count = read(STDIN_FILENO, text + got, size - got);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return nullptr;
    got += static_cast<std::size_t>(count);
  }
  return text;
}

// Each time the pipe has room, one vmsplice of all that is left, without waiting in it.
void HandPages(int pipe, const char* text, std::size_t size) {
  for (std::size_t done = 0; done < size;) {
    iovec pages{const_cast<char*>(text + done), size - done};
    ssize_t count = vmsplice(pipe, &pages, 1, SPLICE_F_NONBLOCK);
    if (count < 0 && errno == EAGAIN) {
      pollfd room{pipe, POLLOUT, 0};
      poll(&room, 1, -1);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    done += static_cast<std::size_t>(count);
  }
  close(pipe);
}

bool ReadHandedPages(Sink& sink, std::size_t size, Clock::time_point& start) {
  const char* text = HoldInput(size);
  int fds[2];
  if (text == nullptr || pipe2(fds, O_CLOEXEC) != 0) return false;
  fcntl(fds[1], F_SETPIPE_SZ, 1024 * 1024);
  start = Clock::now();
  std::thread writer(HandPages, fds[1], text, size);
  bool ok = ReadPipe(sink, fds[0]);
  writer.join();
  close(fds[0]);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_paste x11|wayland|pipe|pages BYTES\n");
    return 2;
  }
  std::string way = argv[1];
  std::size_t expected = std::strtoull(argv[2], nullptr, 10);
  Clock::time_point start = Clock::now();
  bool ok = false;
  std::size_t got = 0;
  if (way == "x11") {
    ok = ReadClipboard(expected, start, got);
  } else {
    Sink sink(expected);
    if (way == "wayland") {
      ok = ReadWayland(sink, start);
    } else if (way == "pages") {
      ok = ReadHandedPages(sink, expected, start);
    } else {
      ok = ReadPipe(sink);
    }
    got = sink.Size();
  }
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok || got != expected) {
    std::fprintf(stderr, "bench_paste: got %zu bytes of %zu\n", got, expected);
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}
