// What the X11 selection server knows: its connection, window, time and text.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "clipboard/x11/x11_atoms.h"
#include "common/failure.h"

class X11SessionBound;

struct X11Selection {
  xcb_connection_t* connection;
  xcb_window_t window;       // ours, the selection's owner
  xcb_timestamp_t acquired;  // the server time at which we took CLIPBOARD
  X11Atoms atoms;
  std::string_view text;
  TextEncoding encoding;   // what the text is offered as
  std::size_t chunk_size;  // the most one property holds; larger texts go by INCR
  // Taken and then replaced by another owner before the X server confirmed it to us: the
  // copy is done, and there is nothing to serve.
  bool replaced_while_starting = false;
  // What ends the server with the ssh session that started it; null when nothing does.
  X11SessionBound* session = nullptr;
};
