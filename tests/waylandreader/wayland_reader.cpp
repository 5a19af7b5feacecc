// A data-control reader of our own, for what Tk through Xwayland cannot show: the exact bytes
// per type, the types offered, and readers that stop early or stall.
//
//   clipin_wayland_reader --types              the types the selection offers, one a line
//   clipin_wayland_reader TYPE                 the selection's bytes as TYPE
//   clipin_wayland_reader --close-after N TYPE read N bytes, then close the pipe and exit
//   clipin_wayland_reader --stall-after N TYPE read N bytes, stop until standard input ends,
//                                              then read the rest; all bytes go to stdout
//   clipin_wayland_reader --hold N TYPE        ask for TYPE N times and read none, keeping the
//                                              pipes open; says "holding" once all are asked,
//                                              and exits when standard input ends
//   clipin_wayland_reader --into KIND TYPE     the bytes as TYPE, sent through KIND: a pipe, a
//                                              socket, or a file, read once the server has
//                                              closed it
//
// Uses $WAYLAND_DISPLAY and wlroots' data-control, which Debian's sway offers. Exit 0 on
// success, 2 when there is no selection or it lacks TYPE, 1 on any other failure.
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct Reader {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> types;
  zwlr_data_control_offer_v1* selection = nullptr;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& reader = *static_cast<Reader*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && reader.seat == nullptr) {
    reader.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    reader.manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void Offer(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  static_cast<Reader*>(data)->types[offer].push_back(type);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {Offer};

void DataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& reader = *static_cast<Reader*>(data);
  reader.types[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, &reader);
}
void Selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<Reader*>(data)->selection = offer;
}
void Finished(void*, zwlr_data_control_device_v1*) {}
void PrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDeviceListener = {DataOffer, Selection, Finished,
                                                              PrimarySelection};

// Everything let go of, so that a leak checker sees none.
int Finish(wl_display* display, wl_registry* registry, Reader& reader,
           zwlr_data_control_device_v1* device, int status) {
  for (auto& [offer, types] : reader.types) zwlr_data_control_offer_v1_destroy(offer);
  if (device != nullptr) zwlr_data_control_device_v1_destroy(device);
  if (reader.manager != nullptr) zwlr_data_control_manager_v1_destroy(reader.manager);
  if (reader.seat != nullptr) wl_seat_destroy(reader.seat);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return status;
}

int Fail(const char* what) {
  std::fprintf(stderr, "clipin_wayland_reader: %s\n", what);
  return 1;
}

// Reads up to `limit` bytes (all when negative) and appends them.
bool ReadUpTo(int fd, long long limit, std::string& into) {
  char chunk[65536];
  while (limit != 0) {
    std::size_t want = limit < 0 || limit > static_cast<long long>(sizeof chunk)
                           ? sizeof chunk
                           : static_cast<std::size_t>(limit);
    ssize_t n = read(fd, chunk, want);
    if (n <= 0) return n == 0;
    into.append(chunk, static_cast<std::size_t>(n));
    if (limit > 0) limit -= n;
  }
  return true;
}

void WaitForStandardInputToEnd() {
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
}

// Asks `count` times and keeps every read end, as a client that never reads would.
bool Hold(wl_display* display, zwlr_data_control_offer_v1* offer, const char* type,
          long long count) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  limit.rlim_cur = limit.rlim_max;
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
  std::vector<int> held;
  for (long long i = 0; i < count; ++i) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    zwlr_data_control_offer_v1_receive(offer, type, fds[1]);
    close(fds[1]);
    held.push_back(fds[0]);
    // A round trip now and then keeps the descriptors waiting to be sent few enough that
    // libwayland never has to flush into a full socket.
    if (i % 16 == 15 && wl_display_roundtrip(display) < 0) return false;
  }
  if (wl_display_roundtrip(display) < 0) return false;
  std::printf("holding\n");
  std::fflush(stdout);
  WaitForStandardInputToEnd();
  for (int fd : held) close(fd);
  return true;
}

// The descriptor the server writes to, and ours to read what it wrote: a pipe, a socket, or
// an unlinked file with a watch that tells when the last holder of the write end closes it.
struct Channel {
  int ours = -1;
  int theirs = -1;
  int closed_watch = -1;
};

bool OpenChannel(const std::string& kind, Channel& channel) {
  int fds[2];
  if (kind == "pipe" || kind == "socket") {
    if ((kind == "pipe" ? pipe(fds) : socketpair(AF_UNIX, SOCK_STREAM, 0, fds)) != 0) return false;
    channel.ours = fds[0];
    channel.theirs = fds[1];
    return true;
  }
  if (kind != "file") return false;
  char path[] = "/tmp/clipin-wayland-reader-XXXXXX";
  channel.theirs = mkstemp(path);
  if (channel.theirs < 0) return false;
  channel.ours = open(path, O_RDONLY);
  channel.closed_watch = inotify_init1(0);
  bool watched = inotify_add_watch(channel.closed_watch, path, IN_CLOSE_WRITE) >= 0;
  unlink(path);
  return channel.ours >= 0 && watched;
}

// Reads what the server wrote: a pipe or socket to its end, a file once it is closed.
bool ReadChannel(Channel& channel, long long limit, std::string& into) {
  if (channel.closed_watch >= 0) {
    char event[sizeof(inotify_event) + 256];
    if (read(channel.closed_watch, event, sizeof event) <= 0) return false;
    close(channel.closed_watch);
    channel.closed_watch = -1;
  }
  return ReadUpTo(channel.ours, limit, into);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  long long first = -1;
  const char* type = nullptr;
  std::string kind = "pipe";
  if ((mode == "--close-after" || mode == "--stall-after" || mode == "--hold") && argc == 4) {
    first = std::atoll(argv[2]);
    type = argv[3];
  } else if (mode == "--into" && argc == 4) {
    kind = argv[2];
    type = argv[3];
  } else if (mode != "--types" && argc == 2) {
    type = argv[1];
  } else if (mode != "--types" || argc != 2) {
    return Fail(
        "usage: clipin_wayland_reader --types | [--close-after N | --stall-after N | --hold N | "
        "--into pipe|socket|file] TYPE");
  }

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return Fail("cannot connect to the compositor");
  Reader reader;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &reader);
  wl_display_roundtrip(display);
  if (reader.seat == nullptr || reader.manager == nullptr) {
    return Finish(display, registry, reader, nullptr, Fail("no seat or no manager"));
  }
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(reader.manager, reader.seat);
  zwlr_data_control_device_v1_add_listener(device, &kDeviceListener, &reader);
  if (wl_display_roundtrip(display) < 0) {
    return Finish(display, registry, reader, device, Fail("lost the compositor"));
  }
  if (reader.selection == nullptr) {
    std::fprintf(stderr, "clipin_wayland_reader: no selection\n");
    return Finish(display, registry, reader, device, 2);
  }
  const std::vector<std::string>& offered = reader.types[reader.selection];
  if (type == nullptr) {
    for (const std::string& name : offered) std::printf("%s\n", name.c_str());
    return Finish(display, registry, reader, device, 0);
  }
  bool has_type = false;
  for (const std::string& name : offered) has_type = has_type || name == type;
  if (!has_type) {
    std::fprintf(stderr, "clipin_wayland_reader: %s not offered\n", type);
    return Finish(display, registry, reader, device, 2);
  }

  if (mode == "--hold") {
    bool held = Hold(display, reader.selection, type, first);
    return Finish(display, registry, reader, device, held ? 0 : Fail("cannot hold the pipes"));
  }

  Channel channel;
  if (!OpenChannel(kind, channel)) return Fail("cannot open the channel");
  zwlr_data_control_offer_v1_receive(reader.selection, type, channel.theirs);
  wl_display_flush(display);
  close(channel.theirs);
  std::string bytes;
  if (!ReadChannel(channel, first, bytes)) return Fail("read");
  if (mode == "--close-after") {
    close(channel.ours);
  } else {
    if (mode == "--stall-after") WaitForStandardInputToEnd();
    if (!ReadChannel(channel, -1, bytes)) return Fail("read");
  }
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  return Finish(display, registry, reader, device, 0);
}
