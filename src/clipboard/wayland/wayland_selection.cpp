// The selection's events, as our source and device receive them: readers' requests, and its end.
#include "clipboard/wayland/wayland_selection.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "clipboard/wayland/wayland_data_control.h"
#include "clipboard/wayland/wayland_library.h"

namespace {

// A reader may ask for a type that was not offered: a text that is not UTF-8
// is never sent as one that promises it.
bool IsOffered(const char* mime_type, TextEncoding encoding) {
  WaylandTextTypeList offered = WaylandTextTypes(encoding);
  return std::any_of(offered.begin(), offered.end(),
                     [&](const char* type) { return std::strcmp(type, mime_type) == 0; });
}

void Send(void* data, wl_proxy*, const char* mime_type, std::int32_t fd) {
  auto& selection = *static_cast<WaylandSelection*>(data);
  if (!IsOffered(mime_type, selection.encoding)) {
    close(fd);
    return;
  }
  selection.requested.push_back(fd);
}

void Cancelled(void* data, wl_proxy*) { static_cast<WaylandSelection*>(data)->cancelled = true; }

// Other clients' selections: we never read them. Each offer is named by the
// selection or primary_selection event after it, and destroyed there.
void DataOffer(void*, wl_proxy*, wl_proxy*) {}
void Selection(void*, wl_proxy*, wl_proxy* offer) {
  if (offer != nullptr) DestroyOffer(offer);
}
void Finished(void* data, wl_proxy*) { static_cast<WaylandSelection*>(data)->finished = true; }

const DataControlSourceListener kSourceListener = {Send, Cancelled};
const DataControlDeviceListener kDeviceListener = {DataOffer, Selection, Finished, Selection};

}  // namespace

void ListenToSelection(WaylandSelection& selection) {
  AddListener(selection.source, kSourceListener, &selection);
  AddListener(selection.device, kDeviceListener, &selection);
}
