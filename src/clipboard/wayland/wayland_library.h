// libwayland-client, opened at run time and only for a Wayland session, so that no other run maps
// it.
#pragma once

#include <wayland-client-core.h>

#include <cstdint>
#include <optional>
#include <string>

// The library's calls this back end makes, looked up once it is open. The
// back end calls nothing of libwayland directly (clipin does not link it), and
// none of the inline helpers of wayland-client-protocol.h, which would.
struct WaylandLibrary {
  decltype(&wl_display_connect_to_fd) display_connect_to_fd;
  decltype(&wl_display_disconnect) display_disconnect;
  decltype(&wl_display_get_fd) display_get_fd;
  decltype(&wl_display_dispatch_pending) display_dispatch_pending;
  decltype(&wl_display_prepare_read) display_prepare_read;
  decltype(&wl_display_read_events) display_read_events;
  decltype(&wl_display_cancel_read) display_cancel_read;
  decltype(&wl_display_flush) display_flush;
  decltype(&wl_display_get_error) display_get_error;
  decltype(&wl_display_get_protocol_error) display_get_protocol_error;
  decltype(&wl_proxy_marshal_flags) proxy_marshal_flags;
  decltype(&wl_proxy_add_listener) proxy_add_listener;
  decltype(&wl_proxy_destroy) proxy_destroy;
  decltype(&wl_proxy_get_version) proxy_get_version;
  decltype(&wl_log_set_handler_client) log_set_handler_client;
  // The core interfaces, the library's own, for the objects we make of them.
  const wl_interface* registry_interface;
  const wl_interface* callback_interface;
  const wl_interface* seat_interface;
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
