// Connecting to the X server on a socket of our own, and waits for replies and events by poll.
#include "clipboard/x11/x11_connection.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>
#include <xcb/xcbext.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/unique_fd.h"
#include "clipboard/x11/x11_display_socket.h"
#include "clipboard/x11/x11_setup_reply.h"
#include "common/failure.h"

namespace {

std::string Padding(std::size_t size) { return std::string((4 - size % 4) % 4, '\0'); }

// The set-up request, in the machine's byte order, which the X server then answers in.
std::string SetUpRequest(const X11Socket& socket) {
  auto card16 = [](std::size_t value) {
    auto v = static_cast<std::uint16_t>(value);
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
  };
  std::string request(1, std::endian::native == std::endian::little ? 'l' : 'B');
  request += '\0';
  request += card16(11) + card16(0);  // protocol 11.0
  request += card16(socket.auth_name.size()) + card16(socket.auth_data.size()) + card16(0);
  request += socket.auth_name + Padding(socket.auth_name.size());
  request += socket.auth_data + Padding(socket.auth_data.size());
  return request;
}

// The whole set-up reply. The head says how much follows.
WaitResult ReadSetUpReply(int fd, std::vector<std::uint8_t>& reply, const Deadline& deadline) {
  reply.resize(kX11SetUpHeadSize);
  WaitResult head = ReadExactlyBefore(fd, reply.data(), reply.size(), deadline);
  if (!head.Done()) return head;
  std::size_t size = X11SetUpReplySize(
      std::span<const std::uint8_t, kX11SetUpHeadSize>(reply.data(), kX11SetUpHeadSize));
  reply.resize(size);
  return ReadExactlyBefore(fd, reply.data() + kX11SetUpHeadSize, size - kX11SetUpHeadSize,
                           deadline);
}

// libxcb takes a socket only before the set-up, which it then makes and reads itself, with no
// bound. So it is given one end of a socket pair of ours, on which it gets the reply we read
// and checked; once it has read it, the X server's socket takes that end's number, and the
// descriptor libxcb goes on using is the connection, from the first request on.
//
// libxcb reads whatever has come while it writes its set-up request, as if it were replies
// and events. A SOCK_SEQPACKET pair lets the reply wait there before libxcb starts: a read
// takes one record at most, so the 8-byte head, a record of its own, is all that read can
// take, too short to be read as a reply, and libxcb's reads of the set-up then take the head
// from its queue and the rest, the second record, whole.
//
// False, with errno, when the pair cannot be made or a record not queued: a record larger
// than the pair's buffer (EMSGSIZE) is refused whole.
bool QueueReply(const std::vector<std::uint8_t>& reply, UniqueFd& libxcbs, UniqueFd& ours) {
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
  libxcbs.Reset(ends[0]);
  ours.Reset(ends[1]);
  constexpr int kFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
  return send(ours.Get(), reply.data(), kX11SetUpHeadSize, kFlags) ==
             static_cast<ssize_t>(kX11SetUpHeadSize) &&
         send(ours.Get(), reply.data() + kX11SetUpHeadSize, reply.size() - kX11SetUpHeadSize,
              kFlags) == static_cast<ssize_t>(reply.size() - kX11SetUpHeadSize);
}

// A reply too large to queue is fed to libxcb on a stream pair, by a thread of its own.
struct Feed {
  int fd;
  const std::vector<std::uint8_t>* reply;
};

// The feeder waits no longer than this for libxcb's request: we read the reply first, within
// one bound on the X server, and then hand it over at once.
constexpr int kFeederPatienceMs =
    static_cast<int>(std::chrono::milliseconds(2 * kPeerPatience).count());

// On a stream the reply may go in only once libxcb's request is out. This waits for it,
// drops it, and sends the reply; a connection given up on before closes libxcb's end, which
// ends the wait too. It allocates nothing, so that it costs no arena of its own.
void* FeedLibxcb(void* argument) {
  const Feed& feed = *static_cast<const Feed*>(argument);
  pollfd ready{feed.fd, POLLIN, 0};
  char request[256];
  if (poll(&ready, 1, kFeederPatienceMs) <= 0 || recv(feed.fd, request, sizeof request, 0) <= 0) {
    return nullptr;
  }
  send(feed.fd, feed.reply->data(), feed.reply->size(), MSG_NOSIGNAL);
  return nullptr;
}

// libxcb's end of a pair on which the reply is queued, or a feeder thread started for it
// (Join() once libxcb has read it). The server is forked later, from a process with no other
// thread.
class ReplyForLibxcb {
 public:
  explicit ReplyForLibxcb(const std::vector<std::uint8_t>& reply) : feed_{-1, &reply} {
    if (QueueReply(reply, libxcbs_, ours_)) return;
    if (errno != EMSGSIZE) {
      error_ = errno;
      libxcbs_.Reset();
      return;
    }
    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
      error_ = errno;
      libxcbs_.Reset();
      return;
    }
    libxcbs_.Reset(ends[0]);
    ours_.Reset(ends[1]);
    feed_.fd = ours_.Get();
    error_ = pthread_create(&feeder_, nullptr, FeedLibxcb, &feed_);
    started_ = error_ == 0;
    if (!started_) libxcbs_.Reset();
  }
  ~ReplyForLibxcb() {
    libxcbs_.Reset();
    Join();
  }
  ReplyForLibxcb(const ReplyForLibxcb&) = delete;
  ReplyForLibxcb& operator=(const ReplyForLibxcb&) = delete;

  // Null when libxcb could not be given the reply, with the system's reason in Error(), or
  // 0 when libxcb itself gave up.
  xcb_connection_t* HandOver(UniqueFd server) {
    if (!libxcbs_) return nullptr;
    xcb_connection_t* connection = xcb_connect_to_fd(libxcbs_.Get(), nullptr);
    // Handed over: libxcb closes it with the connection, even a failed one, which ends the
    // feeder's wait too.
    int number = libxcbs_.Release();
    bool failed = xcb_connection_has_error(connection) != 0;
    if (failed) xcb_disconnect(connection);
    Join();
    if (failed) return nullptr;
    // libxcb made its socket non-blocking; the X server's must be too, as the description is
    // what the number now stands for.
    fcntl(server.Get(), F_SETFL, fcntl(server.Get(), F_GETFL) | O_NONBLOCK);
    if (dup3(server.Get(), number, O_CLOEXEC) < 0) {
      error_ = errno;
      xcb_disconnect(connection);
      return nullptr;
    }
    return connection;
  }
  int Error() const { return error_; }

 private:
  void Join() {
    if (started_) pthread_join(feeder_, nullptr);
    started_ = false;
  }

  Feed feed_;
  UniqueFd libxcbs_;
  UniqueFd ours_;
  pthread_t feeder_{};
  bool started_ = false;
  int error_ = 0;
};

}  // namespace

X11Connect ConnectToX11(const char* display, int& screen_number) {
  std::string at = std::string("the X server at ") + display;
  X11SocketOpen opened = OpenX11Socket(display, Deadline::FromNow());
  if (std::holds_alternative<X11ConnectTimedOut>(opened)) return X11TimedOut{};
  if (std::holds_alternative<X11BadName>(opened)) {
    return X11ConnectError{std::string("DISPLAY is not a valid display name: ") + display};
  }
  if (auto* gone = std::get_if<X11Unreachable>(&opened)) {
    return X11NotThere{"cannot connect to " + at + ": " + gone->reason};
  }
  if (auto* failed = std::get_if<X11ConnectFailed>(&opened)) {
    return X11ConnectError{"cannot connect to " + at + ": " + failed->reason};
  }
  X11Socket& socket = std::get<X11Socket>(opened);
  screen_number = socket.screen;

  // The set-up is one more wait of its own: the request out, the whole reply in.
  Deadline deadline = Deadline::FromNow();
  std::vector<std::uint8_t> reply;
  WaitResult set_up = WriteAllBefore(socket.fd.Get(), SetUpRequest(socket), deadline);
  if (set_up.Done()) set_up = ReadSetUpReply(socket.fd.Get(), reply, deadline);
  if (set_up.TimedOut()) return X11TimedOut{};
  if (set_up.Failed()) {
    return X11ConnectError{
        "lost the connection to " + at + " during its set-up: " +
        (set_up.error == EPIPE ? std::string("the X server closed it") : ErrnoText(set_up.error))};
  }
  X11SetUpCheck checked = CheckX11SetUpReply(reply);
  if (auto* refused = std::get_if<X11SetUpRefused>(&checked)) {
    return X11Refused{at + " refused the connection: " + refused->reason};
  }
  if (auto* malformed = std::get_if<X11SetUpMalformed>(&checked)) {
    return X11Refused{at + " sent a set-up reply that does not add up: " + malformed->what};
  }
  if (static_cast<std::size_t>(screen_number) >= std::get<X11SetUpAccepted>(checked).screens) {
    return X11ConnectError{std::string("the X server has no such screen: ") + display};
  }
  ReplyForLibxcb handed(reply);
  X11Connection connection(handed.HandOver(std::move(socket.fd)));
  if (!connection || xcb_connection_has_error(connection.get())) {
    // Short of descriptors, say: the pair and the thread that hand over the reply are ours.
    int error = handed.Error();
    return X11ConnectError{"cannot hand the connection to " + at + " to libxcb" +
                           (error != 0 ? ": " + ErrnoText(error) : "")};
  }
  return connection;
}

WaitResult WaitForReplyBefore(xcb_connection_t* connection, unsigned sequence, void** reply,
                              const Deadline& deadline) {
  *reply = nullptr;
  if (xcb_flush(connection) <= 0) return kWaitFailed;
  for (;;) {
    xcb_generic_error_t* error = nullptr;
    // Looks at what has arrived, and reads more if there is any, never waiting.
    if (xcb_poll_for_reply(connection, sequence, reply, &error)) {
      std::free(error);
      return *reply != nullptr ? kWaitDone : kWaitFailed;
    }
    if (xcb_connection_has_error(connection)) return kWaitFailed;
    if (WaitUntilReady(xcb_get_file_descriptor(connection), POLLIN, deadline).TimedOut()) {
      return kWaitTimedOut;
    }
  }
}

WaitResult WaitForEventBefore(xcb_connection_t* connection,
                              const std::function<bool(const xcb_generic_event_t&)>& wanted,
                              const Deadline& deadline) {
  if (xcb_flush(connection) <= 0) return kWaitFailed;
  for (;;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection)) {
      bool found = wanted(*event);
      std::free(event);
      if (found) return kWaitDone;
    }
    if (xcb_connection_has_error(connection)) return kWaitFailed;
    if (WaitUntilReady(xcb_get_file_descriptor(connection), POLLIN, deadline).TimedOut()) {
      return kWaitTimedOut;
    }
  }
}
