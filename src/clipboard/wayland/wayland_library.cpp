// Opening libwayland-client with dlopen and looking up what the Wayland back end calls.
#include "clipboard/wayland/wayland_library.h"

#include <dlfcn.h>
#include <wayland-client-protocol.h>

// The data-control protocols' generated tables name the seat's interface as
// the type of get_data_device's seat argument. They are compiled with this
// name for it (see CMakeLists.txt), since the library's own is not at hand
// when the executable's tables are laid out. libwayland reads an argument's
// type only to check the objects of events it receives, and then by the
// interface's name; a seat is never an event's argument here, and the seat
// itself is bound with the library's interface. So a constant that names
// "wl_seat" and describes no messages is all those tables need, with no table
// to fill in at run time.
extern "C" const wl_interface clipin_wl_seat_interface = {"wl_seat", 1, 0, nullptr, 0, nullptr};

namespace {

constexpr const char* kLibraryName = "libwayland-client.so.0";

WaylandLibrary library;

template <typename T>
bool Find(void* handle, const char* symbol, T& into, std::string& missing) {
  into = reinterpret_cast<T>(dlsym(handle, symbol));
  if (into == nullptr && missing.empty()) missing = symbol;
  return into != nullptr;
}

std::optional<std::string> Open() {
  // Never closed: the server goes on using it, to its exit. Bound lazily: the library's own
  // calls into libffi and libc are resolved as they are first made, not all at the open, which
  // saves about a tenth of its cost (some 45 us); what we call is looked up below, at once.
  void* handle = dlopen(kLibraryName, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return std::string("cannot load ") + kLibraryName + ": " + (why ? why : "unknown error");
  }
  std::string missing;
#define CLIPIN_WAYLAND_FIND(member, symbol) Find(handle, #symbol, library.member, missing);
  CLIPIN_WAYLAND_CALLS(CLIPIN_WAYLAND_FIND)
  CLIPIN_WAYLAND_INTERFACES(CLIPIN_WAYLAND_FIND)
#undef CLIPIN_WAYLAND_FIND
  if (!missing.empty()) return std::string("cannot load ") + kLibraryName + ": it lacks " + missing;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> LoadWaylandLibrary() {
  static const std::optional<std::string> failure = Open();
  return failure;
}

const WaylandLibrary& Wayland() { return library; }

wl_proxy* GetRegistry(wl_display* display) {
  auto* proxy = reinterpret_cast<wl_proxy*>(display);
  return library.proxy_marshal_flags(proxy, WL_DISPLAY_GET_REGISTRY, library.registry_interface,
                                     library.proxy_get_version(proxy), 0, nullptr);
}

wl_proxy* Bind(wl_proxy* registry, std::uint32_t name, const wl_interface* interface,
               std::uint32_t version) {
  return library.proxy_marshal_flags(registry, WL_REGISTRY_BIND, interface, version, 0, name,
                                     interface->name, version, nullptr);
}

wl_proxy* Sync(wl_display* display) {
  auto* proxy = reinterpret_cast<wl_proxy*>(display);
  return library.proxy_marshal_flags(proxy, WL_DISPLAY_SYNC, library.callback_interface,
                                     library.proxy_get_version(proxy), 0, nullptr);
}
