// DISPLAY to a connected socket and its authorisation: parsing, name lookup, connect, libXau.
#include "clipboard/x11/x11_display_socket.h"

#include <X11/Xauth.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "clipboard/posix/bounded_connect.h"
#include "common/failure.h"

namespace {

constexpr int kFirstTcpPort = 6000;

bool IsReachability(int error) {
  switch (error) {
    case ENOENT:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
    case ENOTDIR:
      return true;
    default:
      return false;
  }
}

// What one try came to, with the socket once done.
WaitResult ConnectUnix(const std::string& path, bool abstract, UniqueFd& fd,
                       const Deadline& deadline) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) return WaitFailed(ENAMETOOLONG);
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  // An abstract name is exactly as long as given; a path ends at its NUL.
  auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() +
                                     (abstract ? 0 : 1));
  return ConnectBefore(AF_UNIX, reinterpret_cast<sockaddr*>(&address), size, fd, deadline);
}

// The local socket, as libxcb tries it: the abstract name first, where Xorg and Xvfb listen
// too, then the file, whose failure is the one reported.
WaitResult ConnectLocal(int number, UniqueFd& fd, const Deadline& deadline) {
  std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  WaitResult abstract = ConnectUnix(path, true, fd, deadline);
  if (abstract.error != ECONNREFUSED && abstract.error != ENOENT) return abstract;
  return ConnectUnix(path, false, fd, deadline);
}

// getaddrinfo's outcome, shared with the thread that looks it up, which may outlive the wait.
struct Lookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int status = 0;
  int error = 0;  // errno of the thread that looked it up, for EAI_SYSTEM
  addrinfo* addresses = nullptr;
  ~Lookup() {
    if (addresses != nullptr) freeaddrinfo(addresses);
  }
};

// The addresses of `host`, or why there are none: an X11Unreachable for a name that does not
// resolve, X11ConnectTimedOut when the lookup takes past the deadline.
std::variant<std::shared_ptr<Lookup>, X11Unreachable, X11ConnectTimedOut> LookUp(
    const std::string& host, int port, const Deadline& deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  auto lookup = std::make_shared<Lookup>();
  std::string service = std::to_string(port);
  // A numeric address needs no lookup, and no thread.
  hints.ai_flags |= AI_NUMERICHOST;
  lookup->status = getaddrinfo(host.c_str(), service.c_str(), &hints, &lookup->addresses);
  lookup->error = errno;
  if (lookup->status == EAI_NONAME) {
    hints.ai_flags &= ~AI_NUMERICHOST;
    std::thread resolver([lookup, host, service, hints] {
      addrinfo* addresses = nullptr;
      int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
      int error = errno;
      std::lock_guard<std::mutex> lock(lookup->mutex);
      lookup->status = status;
      lookup->error = error;
      lookup->addresses = addresses;
      lookup->done = true;
      lookup->finished.notify_one();
    });
    std::unique_lock<std::mutex> lock(lookup->mutex);
    auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(deadline.MillisecondsLeft());
    if (!lookup->finished.wait_until(lock, until, [&] { return lookup->done; })) {
      lock.unlock();
      resolver.detach();
      return X11ConnectTimedOut{};
    }
    lock.unlock();
    // Joined: the server is forked later, from a process with no other thread.
    resolver.join();
  }
  if (lookup->status != 0) {
    const char* why =
        lookup->status == EAI_SYSTEM ? std::strerror(lookup->error) : gai_strerror(lookup->status);
    return X11Unreachable{why};
  }
  return lookup;
}

// TCP to each address of `host` in turn, until one answers.
std::variant<WaitResult, X11Unreachable> ConnectTcp(const std::string& host, int number,
                                                    UniqueFd& fd, const Deadline& deadline) {
  auto looked_up = LookUp(host.empty() ? "127.0.0.1" : host, kFirstTcpPort + number, deadline);
  if (auto* unknown = std::get_if<X11Unreachable>(&looked_up)) return *unknown;
  if (std::holds_alternative<X11ConnectTimedOut>(looked_up)) return kWaitTimedOut;
  WaitResult connected = WaitFailed(ECONNREFUSED);
  for (addrinfo* a = std::get<std::shared_ptr<Lookup>>(looked_up)->addresses; a != nullptr;
       a = a->ai_next) {
    connected = ConnectBefore(a->ai_family, a->ai_addr, a->ai_addrlen, fd, deadline);
    if (!connected.Failed()) break;
  }
  return connected;
}

// Far more than any authority file holds: libXau reads the whole file at every connection.
constexpr off_t kLargestAuthorityMiB = 16;
constexpr off_t kLargestAuthorityFile = kLargestAuthorityMiB * 1024 * 1024;

// libXau reads the authority file to its end, with no bound: /dev/zero, or a FIFO that no one
// writes, would hold the run (and any X client) for ever. So it is given only a regular file
// of a sane size; one that is not there means no authorisation, as for libXau.
std::optional<std::string> UnfitAuthorityFile() {
  const char* path = XauFileName();
  struct stat status;
  if (path == nullptr || stat(path, &status) != 0) return std::nullopt;
  if (!S_ISREG(status.st_mode)) {
    return std::string("the X authority file ") + path + " is not a regular file";
  }
  if (status.st_size > kLargestAuthorityFile) {
    return std::string("the X authority file ") + path + " is larger than " +
           std::to_string(kLargestAuthorityMiB) + " MiB";
  }
  return std::nullopt;
}

struct XauDispose {
  void operator()(Xauth* auth) const { XauDisposeAuth(auth); }
};

// The cookie for the display, as libxcb chooses it: a local socket, or TCP to the loopback
// address (ssh's X11 forwarding), is found under this host's name; other TCP peers under
// their address.
void FindAuthorisation(X11Socket& socket, int number) {
  sockaddr_storage peer{};
  socklen_t size = sizeof peer;
  if (getpeername(socket.fd.Get(), reinterpret_cast<sockaddr*>(&peer), &size) != 0) return;
  unsigned short family = FamilyLocal;
  const char* address = nullptr;
  std::size_t address_size = 0;
  if (peer.ss_family == AF_INET) {
    auto& in = reinterpret_cast<sockaddr_in&>(peer);
    if (in.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
      family = XCB_FAMILY_INTERNET;
      address = reinterpret_cast<const char*>(&in.sin_addr);
      address_size = sizeof in.sin_addr;
    }
  } else if (peer.ss_family == AF_INET6) {
    auto& in6 = reinterpret_cast<sockaddr_in6&>(peer);
    address = reinterpret_cast<const char*>(&in6.sin6_addr);
    address_size = sizeof in6.sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&in6.sin6_addr)) {
      address += 12;
      address_size = 4;
      in_addr_t v4;
      std::memcpy(&v4, address, sizeof v4);
      family = v4 == htonl(INADDR_LOOPBACK) ? FamilyLocal : XCB_FAMILY_INTERNET;
    } else {
      family = IN6_IS_ADDR_LOOPBACK(&in6.sin6_addr) ? FamilyLocal : XCB_FAMILY_INTERNET_6;
    }
  }
  char hostname[256] = {};
  if (family == FamilyLocal) {
    if (gethostname(hostname, sizeof hostname - 1) != 0) return;
    address = hostname;
    address_size = std::strlen(hostname);
  }
  std::string display = std::to_string(number);
  char cookie_name[] = "MIT-MAGIC-COOKIE-1";
  char* names[] = {cookie_name};
  int name_sizes[] = {static_cast<int>(sizeof cookie_name - 1)};
  std::unique_ptr<Xauth, XauDispose> auth(XauGetBestAuthByAddr(
      family, static_cast<unsigned short>(address_size), address,
      static_cast<unsigned short>(display.size()), display.c_str(), 1, names, name_sizes));
  if (!auth) return;
  socket.auth_name.assign(auth->name, auth->name_length);
  socket.auth_data.assign(auth->data, auth->data_length);
}

}  // namespace

X11SocketOpen OpenX11Socket(const char* display, const Deadline& deadline) {
  char* parsed_host = nullptr;
  X11Socket socket;
  int number = 0;
  if (xcb_parse_display(display, &parsed_host, &number, &socket.screen) == 0) {
    return X11BadName{};
  }
  std::string host = parsed_host;
  std::free(parsed_host);
  // An IPv6 address may be given in brackets, as Xlib and libxcb take it: "[::1]:0".
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }

  WaitResult connected = kWaitDone;
  if (host.empty() || host == "unix") {
    connected = ConnectLocal(number, socket.fd, deadline);
    WaitResult local = connected;
    if (host.empty() && IsReachability(connected.error)) {
      auto tcp = ConnectTcp(host, number, socket.fd, deadline);
      connected = std::holds_alternative<WaitResult>(tcp) ? std::get<WaitResult>(tcp) : local;
      // The local socket's failure says more than localhost's refusal.
      if (IsReachability(connected.error)) connected = local;
    }
  } else {
    auto tcp = ConnectTcp(host, number, socket.fd, deadline);
    if (auto* unknown = std::get_if<X11Unreachable>(&tcp)) return std::move(*unknown);
    connected = std::get<WaitResult>(tcp);
  }
  if (connected.TimedOut()) return X11ConnectTimedOut{};
  if (IsReachability(connected.error)) return X11Unreachable{ErrnoText(connected.error)};
  if (connected.Failed()) return X11ConnectFailed{ErrnoText(connected.error)};
  if (auto unfit = UnfitAuthorityFile()) return X11ConnectFailed{*std::move(unfit)};
  FindAuthorisation(socket, number);
  return socket;
}
