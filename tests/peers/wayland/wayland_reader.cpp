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
#include <string>
#include <vector>

#include "peers/wayland/data_control_reader.h"

namespace {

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
  // The flood is to fill the server's descriptors and the compositor's buffer towards it, not
  // to take the processors from them: on two busy cores, a hundred holders at the same
  // priority would leave the server a sliver of one, and the compositor drops a client whose
  // buffer it cannot flush. The X11 floods run so for the same reason.
  setpriority(PRIO_PROCESS, 0, 19);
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
    // Requests go in bursts of 100, as a client sends what it asks for in one go; a round
    // trip between bursts keeps the descriptors waiting to be sent few enough that
    // libwayland never has to flush into a full socket.
    if (i % 100 == 99 && wl_display_roundtrip(display) < 0) return false;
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

  DataControlReader reader;
  std::string failure;
  // Let go of on every way out, so that a leak checker sees nothing left.
  auto finish = [&](int status) {
    CloseDataControlReader(reader);
    return status;
  };
  if (!OpenDataControlReader(reader, failure)) return finish(Fail(failure.c_str()));
  wl_display* display = reader.display;
  if (reader.selection == nullptr) {
    std::fprintf(stderr, "clipin_wayland_reader: no selection\n");
    return finish(2);
  }
  const std::vector<std::string>& offered = reader.types[reader.selection];
  if (type == nullptr) {
    for (const std::string& name : offered) std::printf("%s\n", name.c_str());
    return finish(0);
  }
  bool has_type = false;
  for (const std::string& name : offered) has_type = has_type || name == type;
  if (!has_type) {
    std::fprintf(stderr, "clipin_wayland_reader: %s not offered\n", type);
    return finish(2);
  }

  if (mode == "--hold") {
    bool held = Hold(display, reader.selection, type, first);
    return finish(held ? 0 : Fail("cannot hold the pipes"));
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
  return finish(0);
}
