// libwayland-client, opened at run time and only for a Wayland session, so that no other run maps
// it.
#pragma once

#include <wayland-client-core.h>

#include <cstdint>
#include <optional>
#include <string>

// The library's calls this back end makes, each with the member of
// WaylandLibrary that holds it, in one list, so that no member can lack its
// lookup. wl_proxy_marshal_flags came with the oldest libwayland the package
// depends on (debian/control).
#define CLIPIN_WAYLAND_CALLS(CALL)                                \
  CALL(display_connect_to_fd, wl_display_connect_to_fd)           \
  CALL(display_disconnect, wl_display_disconnect)                 \
  CALL(display_get_fd, wl_display_get_fd)                         \
  CALL(display_dispatch_pending, wl_display_dispatch_pending)     \
  CALL(display_prepare_read, wl_display_prepare_read)             \
  CALL(display_read_events, wl_display_read_events)               \
  CALL(display_cancel_read, wl_display_cancel_read)               \
  CALL(display_flush, wl_display_flush)                           \
  CALL(display_get_error, wl_display_get_error)                   \
  CALL(display_get_protocol_error, wl_display_get_protocol_error) \
  CALL(proxy_marshal_flags, wl_proxy_marshal_flags)               \
  CALL(proxy_add_listener, wl_proxy_add_listener)                 \
  CALL(proxy_destroy, wl_proxy_destroy)                           \
  CALL(proxy_get_version, wl_proxy_get_version)                   \
  CALL(log_set_handler_client, wl_log_set_handler_client)

// The core interfaces, the library's own, for the objects we make of them.
#define CLIPIN_WAYLAND_INTERFACES(INTERFACE)           \
  INTERFACE(registry_interface, wl_registry_interface) \
  INTERFACE(callback_interface, wl_callback_interface) \
  INTERFACE(seat_interface, wl_seat_interface)

// The back end calls nothing of libwayland directly (clipin does not link
// it), and none of the inline helpers of wayland-client-protocol.h, which would.
struct WaylandLibrary {
#define CLIPIN_WAYLAND_CALL_MEMBER(member, symbol) decltype(&symbol) member;
  CLIPIN_WAYLAND_CALLS(CLIPIN_WAYLAND_CALL_MEMBER)
#undef CLIPIN_WAYLAND_CALL_MEMBER
#define CLIPIN_WAYLAND_INTERFACE_MEMBER(member, symbol) const wl_interface* member;
  CLIPIN_WAYLAND_INTERFACES(CLIPIN_WAYLAND_INTERFACE_MEMBER)
#undef CLIPIN_WAYLAND_INTERFACE_MEMBER
};

// Opens the library once per process. On failure, the reason, as
// "cannot load libwayland-client.so.0: <why>"; the library is then not used.
std::optional<std::string> LoadWaylandLibrary();

// The library, once LoadWaylandLibrary has succeeded.
const WaylandLibrary& Wayland();

// wl_proxy_add_listener for a listener struct of any protocol, which
// libwayland reads as an array of function pointers.
template <typename Proxy, typename Listener>
void AddListener(Proxy* proxy, const Listener& listener, void* data) {
  Wayland().proxy_add_listener(reinterpret_cast<wl_proxy*>(proxy),
                               reinterpret_cast<void (**)(void)>(const_cast<Listener*>(&listener)),
                               data);
}

// wl_display_get_registry, wl_registry_bind, wl_display_sync: the requests of
// the core protocol we send, marshalled through the loaded library.
wl_proxy* GetRegistry(wl_display* display);
wl_proxy* Bind(wl_proxy* registry, std::uint32_t name, const wl_interface* interface,
               std::uint32_t version);
wl_proxy* Sync(wl_display* display);
