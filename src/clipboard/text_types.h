// The names the text is offered under, one list for the X11 targets and the Wayland types.
#pragma once

// Each name with the member of X11Atoms that holds it, in the order offered:
// the MIME types first, for a reader that takes the first it knows; every one
// gives the same bytes. STRING is predefined on X11: interning it gives
// XCB_ATOM_STRING.
#define CLIPIN_TEXT_TYPES(TYPE)                     \
  TYPE(text_plain_utf8, "text/plain;charset=utf-8") \
  TYPE(text_plain, "text/plain")                    \
  TYPE(utf8_string, "UTF8_STRING")                  \
  TYPE(string, "STRING")                            \
  TYPE(text, "TEXT")
