// How the X11 server writes a property, checked against the connection's limit, and answers a
// request.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>

// Replaces `property` on `window` with `count` items of `format` bits. False, with nothing
// sent, when the request would be longer than the connection allows: libxcb would shut the
// connection down, and with it the server.
bool WriteX11Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                      xcb_atom_t type, std::uint8_t format, std::size_t count, const void* data);

// Answers `request` with a SelectionNotify naming `property`, XCB_NONE for a refusal.
void SendX11SelectionNotify(xcb_connection_t* connection,
                            const xcb_selection_request_event_t& request, xcb_atom_t property);
