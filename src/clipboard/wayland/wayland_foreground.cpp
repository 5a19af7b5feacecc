// The foreground half of the Wayland back end: connect, find data-control, set the selection.
#include "clipboard/wayland/wayland_foreground.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <wayland-client-protocol.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "clipboard/posix/bounded_connect.h"
#include "clipboard/posix/detached_server.h"
#include "clipboard/wayland/wayland_connection.h"
#include "clipboard/wayland/wayland_data_control.h"
#include "clipboard/wayland/wayland_library.h"
#include "clipboard/wayland/wayland_selection.h"
#include "clipboard/wayland/wayland_selection_start.h"
#include "clipboard/wayland/wayland_server.h"

namespace {

// The globals we bind, by their registry names.
struct Globals {
  std::uint32_t seat = 0;
  const DataControlProtocol* protocol = nullptr;
  std::uint32_t manager = 0;
  std::uint32_t manager_version = 0;
};

void Global(void* data, wl_registry*, std::uint32_t name, const char* interface,
            std::uint32_t version) {
  auto& globals = *static_cast<Globals*>(data);
  if (std::strcmp(interface, Wayland().seat_interface->name) == 0 && globals.seat == 0) {
    globals.seat = name;
  }
  for (const DataControlProtocol* protocol : {&kExtDataControl, &kWlrDataControl}) {
    bool preferred = globals.protocol == nullptr || protocol == &kExtDataControl;
    if (std::strcmp(interface, protocol->manager_name) == 0 && preferred) {
      globals.protocol = protocol;
      globals.manager = name;
      globals.manager_version = std::min(version, protocol->highest_version);
    }
  }
}

void GlobalRemove(void*, wl_registry*, std::uint32_t) {}

// libwayland would print its own lines to standard error; ours says it all.
void IgnoreLog(const char*, va_list) {}

const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

// The compositor's socket, connected within the bound: libwayland's own connect has none, and a
// compositor whose listen queue is full (stopped, or never accepting) would hold us for good.
// Its path is WAYLAND_DISPLAY when absolute, else under XDG_RUNTIME_DIR, as libwayland finds
// it. On failure, why the compositor is passed over.
std::variant<UniqueFd, PassedOver> ConnectToCompositor(const char* name) {
  std::string path = name;
  if (name[0] != '/') {
    const char* runtime = EnvironmentValue("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return PassedOver{"WAYLAND_DISPLAY is set but XDG_RUNTIME_DIR is not"};
    path = std::string(runtime) + "/" + name;
  }
  std::string at = std::string("the Wayland compositor at ") + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return PassedOver{"cannot connect to " + at + ": " + ErrnoText(ENAMETOOLONG)};
  }
  path.copy(address.sun_path, path.size());
  UniqueFd fd;
  WaitResult connected = ConnectBefore(AF_UNIX, reinterpret_cast<sockaddr*>(&address),
                                       sizeof address, fd, Deadline::FromNow());
  if (connected.TimedOut()) {
    return PassedOver{at + " did not accept the connection " + WithinPatience()};
  }
  if (connected.Failed()) {
    return PassedOver{"cannot connect to " + at + ": " + ErrnoText(connected.error)};
  }
  return fd;
}

// The connection and every proxy made on it. In the foreground they are only
// let go of, never destroyed by request: the server goes on with them.
class Connection {
 public:
  explicit Connection(wl_display* display) : display_(display) {}
  ~Connection() {
    for (wl_proxy* proxy : proxies_) Wayland().proxy_destroy(proxy);
    if (display_ != nullptr) Wayland().display_disconnect(display_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  wl_display* Display() const { return display_; }
  template <typename T>
  T* Keep(T* proxy) {
    proxies_.push_back(reinterpret_cast<wl_proxy*>(proxy));
    return proxy;
  }

 private:
  wl_display* display_;
  std::vector<wl_proxy*> proxies_;
};

}  // namespace

Attempt TryPutWaylandText(std::string_view text, TextEncoding encoding) {
  const char* name = EnvironmentValue("WAYLAND_DISPLAY");
  if (name == nullptr) return PassedOver{NoValueReason("WAYLAND_DISPLAY")};
  if (auto failure = LoadWaylandLibrary()) return PassedOver{*std::move(failure)};
  Wayland().log_set_handler_client(IgnoreLog);
  // The socket is close-on-exec, so no command inherits it.
  auto connected = ConnectToCompositor(name);
  if (auto* passed_over = std::get_if<PassedOver>(&connected)) return std::move(*passed_over);
  // libwayland owns the socket from here on, and closes it should it fail.
  Connection connection(Wayland().display_connect_to_fd(std::get<UniqueFd>(connected).Release()));
  wl_display* display = connection.Display();
  if (display == nullptr) {
    return CannotOpenClipboard("cannot set up the Wayland connection: " + ErrnoText(errno));
  }

  // Each wait on the compositor is bounded on its own, the server's setting of the selection
  // included: a compositor that hangs must not hold up a script.
  std::string peer = std::string("the Wayland compositor at ") + name;
  Globals globals;
  wl_proxy* registry = connection.Keep(GetRegistry(display));
  AddListener(registry, kRegistryListener, &globals);
  WaitResult listed = RoundTripBefore(display, Deadline::FromNow());
  if (listed.TimedOut()) return CannotOpenClipboard(DidNotAnswer(peer));
  if (!listed.Done()) return CannotOpenClipboard(WaylandErrorText(display));
  // GNOME's mutter is such a compositor: its clipboard is reached through its Xwayland alone,
  // and the user who is in that session is told so, not sent looking for one.
  if (globals.protocol == nullptr) {
    return PassedOver{peer + " offers no data-control protocol",
                      "the session's Xwayland in DISPLAY: on GNOME and other compositors "
                      "without data-control, X11 serves"};
  }
  if (globals.seat == 0) return CannotOpenClipboard("the Wayland compositor has no seat");
  const DataControlProtocol& protocol = *globals.protocol;
  wl_proxy* seat = connection.Keep(Bind(registry, globals.seat, Wayland().seat_interface, 1));
  wl_proxy* manager =
      connection.Keep(Bind(registry, globals.manager, protocol.manager, globals.manager_version));

  WaylandSelection selection;
  selection.display = display;
  selection.text = text;
  selection.encoding = encoding;
  selection.device = connection.Keep(GetDataDevice(protocol, manager, seat));
  selection.source = connection.Keep(CreateDataSource(protocol, manager));
  ListenToSelection(selection);
  for (const char* type : WaylandTextTypes(encoding)) OfferMimeType(selection.source, type);

  // The server sets the selection and confirms it itself: whatever arrives
  // after that, readers' descriptors among it, is read by the server alone,
  // and a server that cannot be started has changed nothing.
  auto start = [&](const StartLink& link) { return StartWaylandSelection(selection, peer, link); };
  auto serve = [&] { ServeWaylandSelection(selection); };
  return AttemptOf(DetachStartedServer(Wayland().display_get_fd(display), text, start, serve));
}
