// A Wayland compositor of libwayland-server alone: a seat and, when asked, a minimal
// ext data-control that reads each new selection itself, beside a wlr manager it never serves.
//
//   clipin_bare_compositor NAME [--data-control]
//       listen on $XDG_RUNTIME_DIR/NAME, print "ready" once clients can connect, then serve
//       until killed. Without --data-control it has none, as GNOME's has none. With it, it
//       offers ext_data_control_manager_v1 and zwlr_data_control_manager_v1; each selection
//       set through ext is read as text/plain (offered for every text) and printed as
//       "selection <hex>", and a client binding the wlr manager is printed as "bound wlr".
#include <fcntl.h>
#include <unistd.h>
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ext-data-control-v1-server-protocol.h"
#include "wlr-data-control-unstable-v1-server-protocol.h"

namespace {

wl_display* display;

void BindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}

void DestroyResource(wl_client*, wl_resource* resource) { wl_resource_destroy(resource); }

// --- reading a selection, as a paste client would --------------------------------------

struct Reading {
  int fd;
  std::string bytes;
  wl_event_source* source;
};

int ReadSome(int fd, uint32_t, void* data) {
  auto* reading = static_cast<Reading*>(data);
  char chunk[65536];
  ssize_t n = read(fd, chunk, sizeof chunk);
  if (n > 0) {
    reading->bytes.append(chunk, static_cast<std::size_t>(n));
    return 0;
  }
  std::printf("selection ");
  for (unsigned char byte : reading->bytes) std::printf("%02x", byte);
  std::printf("\n");
  std::fflush(stdout);
  wl_event_source_remove(reading->source);
  close(fd);
  delete reading;
  return 0;
}

void ReadSelection(wl_resource* source) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  ext_data_control_source_v1_send_send(source, "text/plain", ends[1]);
  close(ends[1]);
  auto* reading = new Reading{ends[0], {}, nullptr};
  reading->source = wl_event_loop_add_fd(wl_display_get_event_loop(display), ends[0],
                                         WL_EVENT_READABLE, ReadSome, reading);
}

// --- ext data-control: one selection for the seat --------------------------------------

wl_resource* current_source;

void ForgetSource(wl_resource* source) {
  if (current_source == source) current_source = nullptr;
}

void Offer(wl_client*, wl_resource*, const char*) {}
const struct ext_data_control_source_v1_interface kSourceImplementation = {Offer, DestroyResource};

void SetSelection(wl_client*, wl_resource*, wl_resource* source) {
  if (current_source != nullptr && current_source != source) {
    ext_data_control_source_v1_send_cancelled(current_source);
  }
  current_source = source;
  if (source != nullptr) ReadSelection(source);
}
void SetPrimarySelection(wl_client*, wl_resource*, wl_resource*) {}
const struct ext_data_control_device_v1_interface kDeviceImplementation = {
    SetSelection, DestroyResource, SetPrimarySelection};

void CreateDataSource(wl_client* client, wl_resource* manager, uint32_t id) {
  wl_resource* source = wl_resource_create(client, &ext_data_control_source_v1_interface,
                                           wl_resource_get_version(manager), id);
  wl_resource_set_implementation(source, &kSourceImplementation, nullptr, ForgetSource);
}
void GetDataDevice(wl_client* client, wl_resource* manager, uint32_t id, wl_resource*) {
  wl_resource* device = wl_resource_create(client, &ext_data_control_device_v1_interface,
                                           wl_resource_get_version(manager), id);
  wl_resource_set_implementation(device, &kDeviceImplementation, nullptr, nullptr);
}
const struct ext_data_control_manager_v1_interface kManagerImplementation = {
    CreateDataSource, GetDataDevice, DestroyResource};

void BindExtManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource* manager = wl_resource_create(client, &ext_data_control_manager_v1_interface,
                                            static_cast<int>(version), id);
  wl_resource_set_implementation(manager, &kManagerImplementation, nullptr, nullptr);
}

// Offered only to show which of the two a client prefers.
void BindWlrManager(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource_create(client, &zwlr_data_control_manager_v1_interface, static_cast<int>(version),
                     id);
  std::printf("bound wlr\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  bool data_control = argc == 3 && std::strcmp(argv[2], "--data-control") == 0;
  if (argc != 2 && !data_control) {
    std::fprintf(stderr, "usage: clipin_bare_compositor NAME [--data-control]\n");
    return 64;
  }
  display = wl_display_create();
  if (display == nullptr || wl_display_add_socket(display, argv[1]) != 0) {
    std::fprintf(stderr, "bare_compositor: cannot make a socket\n");
    return 1;
  }
  wl_global_create(display, &wl_seat_interface, 1, nullptr, BindSeat);
  if (data_control) {
    wl_global_create(display, &zwlr_data_control_manager_v1_interface, 2, nullptr, BindWlrManager);
    wl_global_create(display, &ext_data_control_manager_v1_interface, 1, nullptr, BindExtManager);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(display);
  return 0;
}
