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
//   clipin_wayland_reader --shared KIND N TYPE as --into, with a pty as a KIND too, but the
//                                              descriptor handed over stays open here as well,
//                                              as a reader's own standard output would: reads
//                                              N bytes, and exits 3 if the server left that
//                                              file non-blocking
//   clipin_wayland_reader --read-end FILL TYPE hands over the read end of a pipe, which holds
//                                              FILL (written here, its write end kept) or, when
//                                              FILL is empty, has no writer; says "handed" once
//                                              the compositor has it, and exits when standard
//                                              input ends
//
// Uses $WAYLAND_DISPLAY and wlroots' data-control, which Debian's sway offers. Exit 0 on
// success, 2 when there is no selection or it lacks TYPE, 1 on any other failure.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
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
  if (kind == "pty") {
    // Raw, so that the bytes reach the master as the server wrote them.
    termios raw{};
    cfmakeraw(&raw);
    if (openpty(&channel.ours, &channel.theirs, nullptr, &raw, nullptr) != 0) return false;
    return true;
  }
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

// Reads `count` bytes of what the server writes to a channel whose far end stays open here: a
// file is read as it grows.
bool ReadSharedChannel(const Channel& channel, long long count, std::string& into) {
  if (channel.closed_watch < 0) {
    std::string got;
    if (!ReadUpTo(channel.ours, count, got) || static_cast<long long>(got.size()) != count) {
      return false;
    }
    into += got;
    return true;
  }
  struct stat status;
  while (fstat(channel.ours, &status) == 0 && status.st_size < count) {
    const timespec pause{0, 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  return ReadUpTo(channel.ours, count, into);
}

// Hands the server the read end of a pipe, for it to refuse.
bool HandReadEnd(wl_display* display, zwlr_data_control_offer_v1* offer, const char* type,
                 const std::string& fill) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  if (fill.empty()) {
    close(fds[1]);
    fds[1] = -1;
  } else if (write(fds[1], fill.data(), fill.size()) != static_cast<ssize_t>(fill.size())) {
    return false;
  }
  zwlr_data_control_offer_v1_receive(offer, type, fds[0]);
  if (wl_display_roundtrip(display) < 0) return false;
  close(fds[0]);
  std::printf("handed\n");
  std::fflush(stdout);
  WaitForStandardInputToEnd();
  if (fds[1] >= 0) close(fds[1]);
  return true;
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
  } else if (mode == "--shared" && argc == 5) {
    kind = argv[2];
    first = std::atoll(argv[3]);
    type = argv[4];
  } else if (mode == "--read-end" && argc == 4) {
    kind = argv[2];
    type = argv[3];
  } else if (mode != "--types" && argc == 2) {
    type = argv[1];
  } else if (mode != "--types" || argc != 2) {
    return Fail(
        "usage: clipin_wayland_reader --types | [--close-after N | --stall-after N | --hold N | "
        "--into pipe|socket|file | --shared pipe|socket|pty|file N | --read-end FILL] TYPE");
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

  if (mode == "--read-end") {
    bool handed = HandReadEnd(display, reader.selection, type, kind);
    return finish(handed ? 0 : Fail("cannot hand over the read end"));
  }

  Channel channel;
  if (!OpenChannel(kind, channel)) return Fail("cannot open the channel");
  if (mode == "--shared") {
    zwlr_data_control_offer_v1_receive(reader.selection, type, channel.theirs);
    wl_display_flush(display);
    std::string bytes;
    if (!ReadSharedChannel(channel, first, bytes)) return finish(Fail("read"));
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    int flags = fcntl(channel.theirs, F_GETFL);
    if (flags < 0 || (flags & O_NONBLOCK) != 0) {
      std::fprintf(stderr, "clipin_wayland_reader: the server left our file non-blocking\n");
      return finish(3);
    }
    return finish(0);
  }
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
