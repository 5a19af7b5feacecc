// Property writes that never exceed the longest request the X server accepts.
#include "clipboard/x11/x11_property_write.h"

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
