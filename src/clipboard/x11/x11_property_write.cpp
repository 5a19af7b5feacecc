// Property writes that never exceed the longest request the X server accepts.
#include "clipboard/x11/x11_property_write.h"

#include <cstring>

namespace {

// ChangeProperty's fixed part, in four-byte units.
constexpr std::uint64_t kHeaderWords = 6;

}  // namespace

bool WriteX11Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data) {
  std::uint64_t bytes = std::uint64_t{count} * (format / 8);
  // libxcb measures requests in four-byte units, the value padded to a whole one; the first
  // call asks for BIG-REQUESTS, later ones return the answer it keeps.
  std::uint64_t words = kHeaderWords + (bytes + 3) / 4;
  if (count > UINT32_MAX || words > xcb_get_maximum_request_length(connection)) return false;
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, property, type, format,
                      static_cast<std::uint32_t>(count), data);
  return true;
}

void SendX11SelectionNotify(xcb_connection_t* connection,
                            const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  // SendEvent always carries 32 bytes, more than the event's own struct.
  char wire[32] = {};
  std::memcpy(wire, &notify, sizeof notify);
  xcb_send_event(connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
}
