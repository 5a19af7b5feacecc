// A Wayland compositor with a seat and no data-control, as GNOME's is: libwayland-server
// alone, enough for a client to connect and read the registry.
//
//   clipin_bare_compositor NAME   listen on $XDG_RUNTIME_DIR/NAME, print "ready" once
//                                 clients can connect, then serve until killed
#include <wayland-server-core.h>
#include <wayland-server-protocol.h>

#include <cstdio>

namespace {

void BindSeat(wl_client* client, void*, uint32_t version, uint32_t id) {
  wl_resource_create(client, &wl_seat_interface, static_cast<int>(version), id);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: clipin_bare_compositor NAME\n");
    return 64;
  }
  wl_display* display = wl_display_create();
  if (display == nullptr || wl_display_add_socket(display, argv[1]) != 0) {
    std::fprintf(stderr, "bare_compositor: cannot make a socket\n");
    return 1;
  }
  wl_global_create(display, &wl_seat_interface, 1, nullptr, BindSeat);
  std::printf("ready\n");
  std::fflush(stdout);
  wl_display_run(display);
  return 0;
}
