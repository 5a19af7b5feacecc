// What the Wayland selection server knows: its connection, device, source and text.
#pragma once

#include <wayland-client-core.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "clipboard/text_types.h"
#include "common/failure.h"

// The types offered for a text of `encoding`, in their order, each giving the same bytes.
using WaylandTextTypeList = TextTypeList<const char*>;

inline WaylandTextTypeList WaylandTextTypes(TextEncoding encoding) {
  WaylandTextTypeList list;
#define CLIPIN_WAYLAND_TEXT_TYPE(member, name, promises_utf8) \
  if (OffersTextType(promises_utf8, encoding)) list.Add(name);
  CLIPIN_TEXT_TYPES(CLIPIN_WAYLAND_TEXT_TYPE)
#undef CLIPIN_WAYLAND_TEXT_TYPE
  return list;
}

struct WaylandSelection {
  wl_display* display = nullptr;
  wl_proxy* device = nullptr;
  wl_proxy* source = nullptr;
  std::string_view text;
  TextEncoding encoding = TextEncoding::kUtf8;  // what the text is offered as
  // Descriptors of readers that asked and are not served yet.
  std::vector<int> requested;
  bool cancelled = false;  // another source replaced ours
  bool finished = false;   // the device is gone, with its seat
};

// Sets the listeners of the selection's device and source, which fill in
// `requested`, `cancelled` and `finished` as their events are dispatched.
void ListenToSelection(WaylandSelection& selection);
