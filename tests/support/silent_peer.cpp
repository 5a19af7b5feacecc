// Fake X servers and compositors that accept a connection and then stop answering.
#include "support/silent_peer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace clipin_test {
namespace {

UniqueFd UnixSocket() { return UniqueFd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

sockaddr_un Address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

// Waits up to `ms` for `fd` to be readable; false when `stop` was set meanwhile.
bool Readable(int fd, const std::atomic<bool>& stop) {
  while (!stop) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 50) > 0) return true;
  }
  return false;
}

// Reads what is there, or waits for it; empty once the far end has closed.
std::string ReadSome(int fd, const std::atomic<bool>& stop) {
  if (!Readable(fd, stop)) return "";
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  return n > 0 ? std::string(chunk, static_cast<std::size_t>(n)) : "";
}

bool WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The X set-up request: 12 bytes, then the authorisation name and data, each padded to 4.
std::size_t SetUpRequestSize(const std::string& bytes) {
  if (bytes.size() < 12) return 0;
  auto card16 = [&](std::size_t at) {
    auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
    return bytes[0] == 'l' ? std::size_t(a | b << 8) : std::size_t(a << 8 | b);
  };
  auto padded = [](std::size_t n) { return (n + 3) / 4 * 4; };
  return 12 + padded(card16(6)) + padded(card16(8));
}

// The set-up reply's size from its 8-byte head: its last field counts 4-byte units.
std::size_t SetUpReplySize(const std::string& bytes, bool little_endian) {
  if (bytes.size() < 8) return 0;
  auto a = static_cast<unsigned char>(bytes[6]), b = static_cast<unsigned char>(bytes[7]);
  return 8 + 4 * (little_endian ? std::size_t(a | b << 8) : std::size_t(a << 8 | b));
}

// A refused set-up (status 0) for a little-endian client, with `reason`.
std::string Refusal(const std::string& reason) {
  std::string padded = reason;
  padded.resize((reason.size() + 3) / 4 * 4, '\0');
  std::string reply(8, '\0');
  reply[1] = static_cast<char>(reason.size());
  reply[2] = 11;  // protocol 11.0
  reply[6] = static_cast<char>(padded.size() / 4);
  return reply + padded;
}

// A success reply for a little-endian client that claims 255 screens and 255 formats and
// holds none: its counts run far past its 40 bytes.
std::string CountsPastTheEnd() {
  std::string reply(40, '\0');
  reply[0] = 1;
  reply[2] = 11;
  reply[6] = 8;  // 32 bytes after the head
  reply[26] = '\xff';
  reply[27] = '\xff';  // requests of up to 65535 units
  reply[28] = '\xff';
  reply[29] = '\xff';
  return reply;
}

// `reply`, a success, with one more screen at its end, after the real ones: a depth of as many
// visuals as the reply's 16-bit length leaves room for, some 256 KiB. No client looks at a
// screen its display does not name.
std::string GrownSetUp(std::string reply, bool little_endian) {
  auto put = [&](std::string& bytes, std::size_t at, std::uint32_t value, int size) {
    for (int i = 0; i < size; ++i) {
      int shift = 8 * (little_endian ? i : size - 1 - i);
      bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> shift & 0xff);
    }
  };
  constexpr std::size_t kLargest = 8 + 4 * 0xffff;
  constexpr std::size_t kScreen = 40, kDepth = 8, kVisual = 24;
  const std::size_t visuals = (kLargest - reply.size() - kScreen - kDepth) / kVisual;
  std::string screen(kScreen + kDepth + visuals * kVisual, '\0');
  put(screen, 0, 0x7f000001, 4);  // its root
  put(screen, 20, 640, 2);        // width and height in pixels
  put(screen, 22, 480, 2);
  put(screen, 32, 0x7f000002, 4);  // its root's visual, the first below
  screen[38] = 24;                 // the root's depth
  screen[39] = 1;                  // one depth
  screen[kScreen] = 24;
  put(screen, kScreen + 2, static_cast<std::uint32_t>(visuals), 2);
  for (std::size_t i = 0; i < visuals; ++i) {
    std::size_t at = kScreen + kDepth + i * kVisual;
    put(screen, at, 0x7f000002 + static_cast<std::uint32_t>(i), 4);
    screen[at + 4] = 4;  // TrueColor
    screen[at + 5] = 8;
    put(screen, at + 6, 256, 2);
    put(screen, at + 8, 0xff0000, 4);
    put(screen, at + 12, 0x00ff00, 4);
    put(screen, at + 16, 0x0000ff, 4);
  }
  reply += screen;
  reply[28] = static_cast<char>(reply[28] + 1);  // the number of screens
  put(reply, 6, static_cast<std::uint32_t>((reply.size() - 8) / 4), 2);
  return reply;
}

}  // namespace

void SilentPeer::Relay(int from, int to, std::chrono::milliseconds delay,
                       const std::atomic<bool>* gate) {
  // Each chunk goes on `delay` after it came, however many came meanwhile: a link's latency,
  // not a queue that grows. A second thread writes, so that reading never waits on it.
  using Clock = std::chrono::steady_clock;
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::pair<Clock::time_point, std::string>> queue;
  bool ended = false;
  std::thread writer([&] {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      arrived.wait(lock, [&] { return ended || !queue.empty(); });
      if (queue.empty()) break;
      auto [due, chunk] = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      std::this_thread::sleep_until(due);
      while (gate != nullptr && !*gate && !stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      bool written = WriteAll(to, chunk);
      lock.lock();
      if (!written) break;
    }
    // The end goes on too, so that each side sees the other leave.
    shutdown(to, SHUT_WR);
  });
  while (!stop_) {
    std::string chunk = ReadSome(from, stop_);
    if (chunk.empty()) break;
    std::lock_guard<std::mutex> lock(mutex);
    queue.emplace_back(Clock::now() + delay, std::move(chunk));
    arrived.notify_one();
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    arrived.notify_one();
  }
  writer.join();
}

// The X server's messages passed on in order, each reply `gap` after the last: a reply (type
// 1) or a generic event (35) is 32 bytes and its length's words, anything else 32 bytes.
void SilentPeer::PaceReplies(int from, int to, std::chrono::milliseconds gap, bool little_endian) {
  using Clock = std::chrono::steady_clock;
  std::string pending;
  Clock::time_point last_reply = Clock::now() - gap;
  while (!stop_) {
    std::string more = ReadSome(from, stop_);
    if (more.empty()) break;
    pending += more;
    std::size_t at = 0;
    while (pending.size() - at >= 32) {
      const auto type = static_cast<std::uint8_t>(pending[at]) & 0x7f;
      std::size_t size = 32;
      if (type == 1 || type == 35) {
        std::uint32_t words = 0;
        for (int i = 0; i < 4; ++i) {
          auto byte = static_cast<std::uint8_t>(pending[at + 4 + (little_endian ? i : 3 - i)]);
          words |= std::uint32_t{byte} << (8 * i);
        }
        size += 4 * std::size_t{words};
      }
      if (pending.size() - at < size) break;
      if (type == 1) {
        std::this_thread::sleep_until(last_reply + gap);
        last_reply = Clock::now();
      }
      if (!WriteAll(to, pending.substr(at, size))) return;
      at += size;
    }
    pending.erase(0, at);
  }
  shutdown(to, SHUT_WR);
}

std::string X11SocketPath(int number) { return "/tmp/.X11-unix/X" + std::to_string(number); }

namespace {

// The lock files this process took for the numbers it was given, removed as it exits; one
// left by a test that was killed names a gone process, and is stale to every X server.
std::vector<std::string>& TakenDisplayLocks() {
  static std::vector<std::string> locks;
  return locks;
}

void RemoveTakenDisplayLocks() {
  for (const std::string& lock : TakenDisplayLocks()) unlink(lock.c_str());
}

}  // namespace

// Tests running at once, of this suite or another, must not be given one number: each takes
// the number's lock file as an X server does, in one step that only one of them can win.
int UnusedDisplayNumber() {
  mkdir("/tmp/.X11-unix", 01777);
  for (int number = 600 + getpid() % 300;; ++number) {
    if (access(X11SocketPath(number).c_str(), F_OK) == 0) continue;
    const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
    UniqueFd fd(open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0444));
    if (!fd) continue;
    char pid[16];
    int length = std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
    if (write(fd.Get(), pid, static_cast<std::size_t>(length)) != length) {
      unlink(lock.c_str());
      continue;
    }
    if (TakenDisplayLocks().empty()) std::atexit(RemoveTakenDisplayLocks);
    TakenDisplayLocks().push_back(lock);
    return number;
  }
}

SilentPeer::SilentPeer(std::string path, SilentPeerMode mode, std::string real_server,
                       std::string refusal)
    : path_(std::move(path)),
      mode_(mode),
      real_server_(std::move(real_server)),
      refusal_(std::move(refusal)),
      listener_(UnixSocket()) {
  sockaddr_un address = Address(path_);
  unlink(path_.c_str());
  // A backlog of 0 holds one connection that is not accepted; a second must wait.
  int backlog = mode_ == SilentPeerMode::kBacklogFull ? 0 : 16;
  if (bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_.Get(), backlog) != 0) {
    throw std::runtime_error("cannot listen on " + path_);
  }
  if (mode_ == SilentPeerMode::kBacklogFull) {
    queued_ = UnixSocket();
    if (connect(queued_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot fill the listen queue of " + path_);
    }
    return;
  }
  thread_ = std::thread([this] { Serve(); });
}

SilentPeer::~SilentPeer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  unlink(path_.c_str());
}

void SilentPeer::Serve() {
  std::vector<std::thread> conversations;
  while (Readable(listener_.Get(), stop_)) {
    int client = accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    ++accepted_;
    conversations.emplace_back([this, client] { Converse(client); });
  }
  for (std::thread& conversation : conversations) conversation.join();
}

void SilentPeer::Converse(int client_fd) {
  UniqueFd client(client_fd);
  std::string request;
  if (mode_ != SilentPeerMode::kSilent) {
    while (!stop_ &&
           (SetUpRequestSize(request) == 0 || request.size() < SetUpRequestSize(request))) {
      std::string more = ReadSome(client.Get(), stop_);
      if (more.empty()) return;
      request += more;
    }
  }
  if (mode_ == SilentPeerMode::kRefuses) {
    WriteAll(client.Get(), Refusal(refusal_));
  } else if (mode_ == SilentPeerMode::kBadSetUp) {
    WriteAll(client.Get(), CountsPastTheEnd());
  } else if (mode_ == SilentPeerMode::kDelays) {
    UniqueFd real = UnixSocket();
    sockaddr_un address = Address(real_server_);
    if (connect(real.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    constexpr auto kOneWay = std::chrono::seconds(1);
    std::thread back([&] { Relay(real.Get(), client.Get(), kOneWay, nullptr); });
    // The set-up request, read already, is a second late too.
    std::this_thread::sleep_for(kOneWay);
    WriteAll(real.Get(), request);
    Relay(client.Get(), real.Get(), kOneWay, nullptr);
    back.join();
    return;
  } else if (mode_ != SilentPeerMode::kSilent) {
    UniqueFd real = UnixSocket();
    sockaddr_un address = Address(real_server_);
    if (connect(real.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    WriteAll(real.Get(), request);
    std::string reply;
    while (!stop_ &&
           (reply.size() < 8 || reply.size() < SetUpReplySize(reply, request[0] == 'l'))) {
      std::string more = ReadSome(real.Get(), stop_);
      if (more.empty()) return;
      reply += more;
    }
    if (mode_ == SilentPeerMode::kGrowsSetUp) {
      WriteAll(client.Get(), GrownSetUp(std::move(reply), request[0] == 'l'));
      std::thread back([&] { Relay(real.Get(), client.Get(), {}, nullptr); });
      Relay(client.Get(), real.Get(), {}, nullptr);
      back.join();
      return;
    }
    WriteAll(client.Get(), reply);
    if (mode_ == SilentPeerMode::kPacesReplies) {
      std::thread back([&] {
        PaceReplies(real.Get(), client.Get(), std::chrono::milliseconds(800), request[0] == 'l');
      });
      Relay(client.Get(), real.Get(), {}, nullptr);
      back.join();
      return;
    }
    if (mode_ == SilentPeerMode::kHoldsAnswers) {
      std::thread back([&] { Relay(real.Get(), client.Get(), {}, &released_); });
      Relay(client.Get(), real.Get(), {}, nullptr);
      back.join();
      return;
    }
    if (mode_ == SilentPeerMode::kRelaysFirstBurst) {
      // The first requests go on, and every answer to them comes back.
      WriteAll(real.Get(), ReadSome(client.Get(), stop_));
      while (!stop_) {
        pollfd ready{real.Get(), POLLIN, 0};
        if (poll(&ready, 1, 300) <= 0) break;
        if (!WriteAll(client.Get(), ReadSome(real.Get(), stop_))) break;
      }
    }
  }
  // From here on: silence, while whatever the client sends is read and dropped.
  while (!stop_ && !ReadSome(client.Get(), stop_).empty()) {
  }
}

}  // namespace clipin_test
