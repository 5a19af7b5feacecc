// The names the text is offered under, one list for the X11 targets and the Wayland types.
#pragma once

#include <array>
#include <cstddef>

#include "capture/captured_text.h"

// Each name with the member of X11Atoms that holds it, in the order offered:
// the MIME types first, for a reader that takes the first it knows; every one
// gives the same bytes. STRING is predefined on X11: interning it gives
// XCB_ATOM_STRING. The third column says whether the name promises UTF-8:
// such a name is offered only for a text that is valid UTF-8, and any other
// text goes by the names that promise no encoding, its bytes unchanged.
#define CLIPIN_TEXT_TYPES(TYPE)                           \
  TYPE(text_plain_utf8, "text/plain;charset=utf-8", true) \
  TYPE(text_plain, "text/plain", false)                   \
  TYPE(utf8_string, "UTF8_STRING", true)                  \
  TYPE(string, "STRING", false)                           \
  TYPE(text, "TEXT", false)

// Whether a name that promises UTF-8 (the list's third column) is offered for `encoding`.
constexpr bool OffersTextType(bool promises_utf8, TextEncoding encoding) {
  return !promises_utf8 || encoding == TextEncoding::kUtf8;
}

// How many names the list holds, the most any text is offered under.
#define CLIPIN_COUNT_TEXT_TYPE(member, name, promises_utf8) +1
inline constexpr std::size_t kTextTypeCount = 0 CLIPIN_TEXT_TYPES(CLIPIN_COUNT_TEXT_TYPE);
#undef CLIPIN_COUNT_TEXT_TYPE

// The names a text is offered under, as a clipboard calls them (X11 atoms, Wayland MIME
// types), in the list's order: at most every name, each once.
template <typename Name>
struct TextTypeList {
  std::array<Name, kTextTypeCount> names{};
  std::size_t size = 0;
  void Add(Name name) { names[size++] = name; }
  const Name* begin() const { return names.data(); }
  const Name* end() const { return names.data() + size; }
  const Name* data() const { return names.data(); }
};
