// The Wayland start-up floor: the least a data-control owner must do before it may return. It
// reads its input, connects, binds the seat and the manager, sets a source offering the text as
// the selection, confirms it with a round trip, and forks a child that answers readers until the
// source is cancelled. Linked with libwayland-client, with no bounds and no checks beyond that:
// what clipin's own start is measured against.
#include <fcntl.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstring>
#include <string>

#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace {

struct Owner {
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  std::string text;
  bool cancelled = false;
};

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t) {
  auto& owner = *static_cast<Owner*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && owner.seat == nullptr) {
    owner.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    owner.manager = static_cast<zwlr_data_control_manager_v1*>(
        wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, 1));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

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

}  // namespace

int main() {
  Owner owner;
  char chunk[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) owner.text.append(chunk, n);

  wl_display* display = wl_display_connect(nullptr);
  if (display == nullptr) return 1;
  wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &kRegistryListener, &owner);
  if (wl_display_roundtrip(display) < 0 || owner.seat == nullptr || owner.manager == nullptr) {
    return 1;
  }
  zwlr_data_control_device_v1* device =
      zwlr_data_control_manager_v1_get_data_device(owner.manager, owner.seat);
  zwlr_data_control_source_v1* source =
      zwlr_data_control_manager_v1_create_data_source(owner.manager);
  zwlr_data_control_source_v1_add_listener(source, &kSourceListener, &owner);
  zwlr_data_control_source_v1_offer(source, "text/plain;charset=utf-8");
  zwlr_data_control_device_v1_set_selection(device, source);
  if (wl_display_roundtrip(display) < 0 || owner.cancelled) return 1;
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    while (!owner.cancelled && wl_display_dispatch(display) >= 0) {
    }
  }
  return 0;
}
