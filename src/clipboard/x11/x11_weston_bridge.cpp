// Finding weston's window manager by the name it gives its own window.
#include "clipboard/x11/x11_weston_bridge.h"

#include <cstdlib>
#include <string_view>

#include "clipboard/posix/deadline.h"
#include "clipboard/x11/x11_connection.h"

namespace {

constexpr std::string_view kWestonWindowManager = "Weston WM";

// The client of the window that owns WM_S0, the window manager of screen 0 (ICCCM), when
// that window's name is weston's.
std::optional<std::uint32_t> FindWestonClient(xcb_connection_t* connection, const X11Atoms& atoms) {
  const Deadline deadline = Deadline::FromNow();
  X11Reply<xcb_get_selection_owner_reply_t> owner(nullptr, &std::free);
  unsigned owner_request = xcb_get_selection_owner(connection, atoms.wm_s0).sequence;
  if (WaitForReplyBefore(connection, owner_request, owner, deadline).TimedOut()) {
    xcb_discard_reply(connection, owner_request);
    return std::nullopt;
  }
  if (!owner || owner->owner == XCB_NONE) return std::nullopt;
  X11Reply<xcb_get_property_reply_t> name(nullptr, &std::free);
  unsigned name_request =
      xcb_get_property(connection, 0, owner->owner, atoms.net_wm_name, XCB_GET_PROPERTY_TYPE_ANY, 0,
                       kWestonWindowManager.size() / 4 + 1)
          .sequence;
  if (WaitForReplyBefore(connection, name_request, name, deadline).TimedOut()) {
    xcb_discard_reply(connection, name_request);
    return std::nullopt;
  }
  if (!name || name->format != 8) return std::nullopt;
  std::string_view value(static_cast<const char*>(xcb_get_property_value(name.get())),
                         static_cast<std::size_t>(xcb_get_property_value_length(name.get())));
  if (value != kWestonWindowManager || name->bytes_after != 0) return std::nullopt;
  return X11ClientOf(connection, owner->owner);
}

}  // namespace

bool X11WestonBridge::Owns(xcb_connection_t* connection, const X11Atoms& atoms,
                           xcb_window_t requestor) {
  if (!client_) client_ = FindWestonClient(connection, atoms);
  return *client_ && **client_ == X11ClientOf(connection, requestor);
}
