// The Wayland start-up floor: the least a data-control owner must do before it may return. It
// reads its input, connects, binds the seat and the manager, sets a source offering the text as
// the selection, confirms it with a round trip, and forks a child that answers readers until the
// source is cancelled. It opens libwayland-client as clipin does, at run time through clipin's
// own loader, so that the two pay alike for loading it; no bounds and no checks beyond that:
// what clipin's own start is measured against.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "clipboard/wayland/wayland_library.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct Owner {
  wl_proxy* seat = nullptr;
  wl_proxy* manager = nullptr;
  std::string text;
  bool cancelled = false;
  bool synced = false;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& owner = *static_cast<Owner*>(data);
  auto* proxy = reinterpret_cast<wl_proxy*>(registry);
  if (std::strcmp(interface, "wl_seat") == 0 && owner.seat == nullptr) {
    owner.seat = Bind(proxy, name, Wayland().seat_interface, 1);
  }
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    owner.manager = Bind(proxy, name, &zwlr_data_control_manager_v1_interface, 1);
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void Done(void* data, wl_callback*, uint32_t) { static_cast<Owner*>(data)->synced = true; }
const wl_callback_listener kCallbackListener = {Done};

void Send(void* data, zwlr_data_control_source_v1*, const char*, int32_t fd) {
  const std::string& text = static_cast<Owner*>(data)->text;
  for (std::size_t done = 0; done < text.size();) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
}
void Cancelled(void* data, zwlr_data_control_source_v1*) {
  static_cast<Owner*>(data)->cancelled = true;
}
const zwlr_data_control_source_v1_listener kSourceListener = {Send, Cancelled};

// The compositor's socket: WAYLAND_DISPLAY, under XDG_RUNTIME_DIR unless it is a path.
int Connect() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (name == nullptr) name = "wayland-0";
  std::string path =
      name[0] == '/' || runtime == nullptr ? name : std::string(runtime) + "/" + name;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return -1;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Reads and dispatches one batch of events.
bool Dispatch(wl_display* display) {
  const WaylandLibrary& w = Wayland();
  while (w.display_prepare_read(display) != 0) {
    if (w.display_dispatch_pending(display) < 0) return false;
  }
  if (w.display_flush(display) < 0) {
    w.display_cancel_read(display);
    return false;
  }
  pollfd ready{w.display_get_fd(display), POLLIN, 0};
  if (poll(&ready, 1, -1) < 0) {
    w.display_cancel_read(display);
    return false;
  }
  return w.display_read_events(display) == 0 && w.display_dispatch_pending(display) >= 0;
}

bool RoundTrip(wl_display* display, Owner& owner) {
  owner.synced = false;
  wl_proxy* callback = Sync(display);
  AddListener(callback, kCallbackListener, &owner);
  while (!owner.synced) {
    if (!Dispatch(display)) return false;
  }
  Wayland().proxy_destroy(callback);
  return true;
}

}  // namespace

int main() {
  Owner owner;
  char chunk[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) owner.text.append(chunk, n);

  if (LoadWaylandLibrary()) return 1;
  const WaylandLibrary& w = Wayland();
  int fd = Connect();
  if (fd < 0) return 1;
  wl_display* display = w.display_connect_to_fd(fd);
  if (display == nullptr) return 1;
  wl_proxy* registry = GetRegistry(display);
  AddListener(registry, kRegistryListener, &owner);
  if (!RoundTrip(display, owner) || owner.seat == nullptr || owner.manager == nullptr) return 1;
  wl_proxy* device =
      w.proxy_marshal_flags(owner.manager, ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                            &zwlr_data_control_device_v1_interface,
                            w.proxy_get_version(owner.manager), 0, nullptr, owner.seat);
  wl_proxy* source = w.proxy_marshal_flags(
      owner.manager, ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
      &zwlr_data_control_source_v1_interface, w.proxy_get_version(owner.manager), 0, nullptr);
  AddListener(source, kSourceListener, &owner);
  w.proxy_marshal_flags(source, ZWLR_DATA_CONTROL_SOURCE_V1_OFFER, nullptr,
                        w.proxy_get_version(source), 0, "text/plain;charset=utf-8");
  w.proxy_marshal_flags(device, ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
                        w.proxy_get_version(device), 0, source);
  if (!RoundTrip(display, owner) || owner.cancelled) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    while (!owner.cancelled && Dispatch(display)) {
    }
  }
  return 0;
}
