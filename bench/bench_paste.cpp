// The paste reader: `bench_paste x11 BYTES` fetches CLIPBOARD as UTF8_STRING
// (following INCR) with the tests' own X11 reader, `bench_paste wayland BYTES` the data-control
// selection as text/plain;charset=utf-8 through a pipe, `bench_paste pipe BYTES` reads standard
// input, each into the same buffer, and prints the transfer's seconds. The buffer is touched before
// the clock starts, so that both ways measure the transport alone.
#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"
#include "x11reader/x11_reader.h"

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

// The data-control reader, as tests/waylandreader has it, cut down to one paste.
struct WaylandReader {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_offer_v1* selection = nullptr;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& reader = *static_cast<WaylandReader*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && reader.seat == nullptr) {
    reader.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    reader.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};
void Offer(void*, zwlr_data_control_offer_v1*, const char*) {}
const zwlr_data_control_offer_v1_listener kOfferListener = {Offer};
void DataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, data);
}
void Selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<WaylandReader*>(data)->selection = offer;
}
void Finished(void*, zwlr_data_control_device_v1*) {}
void Primary(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDeviceListener = {DataOffer, Selection, Finished,
                                                              Primary};

bool ReadWayland(Sink& sink, Clock::time_point& start) {
  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return false;
  WaylandReader reader;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &reader);
  wl_display_roundtrip(display);
  if (reader.seat == nullptr || reader.manager == nullptr) return false;
  auto* device = zwlr_data_control_manager_v1_get_data_device(reader.manager, reader.seat);
  zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, &reader);
  if (wl_display_roundtrip(display) < 0 || reader.selection == nullptr) return false;
  int fds[2];
  if (pipe(fds) != 0) return false;
  start = Clock::now();
  zwlr_data_control_offer_v1_receive(reader.selection, "text/plain;charset=utf-8", fds[1]);
  wl_display_flush(display);
  close(fds[1]);
  bool ok = ReadPipe(sink, fds[0]);
  close(fds[0]);
  wl_display_disconnect(display);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_paste x11|wayland|pipe BYTES\n");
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
    ok = way == "wayland" ? ReadWayland(sink, start) : ReadPipe(sink);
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
