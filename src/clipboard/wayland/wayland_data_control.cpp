// Requests of the data-control protocols, marshalled for whichever the compositor offers.
#include "clipboard/wayland/wayland_data_control.h"

#include <cstddef>

#include "clipboard/wayland/wayland_library.h"
#include "ext-data-control-v1-client-protocol.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

// One opcode for both protocols, or the shared calls would mix them up.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE);
static_assert(EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE ==
              ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE);
static_assert(EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION ==
              ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER);
static_assert(EXT_DATA_CONTROL_SOURCE_V1_DESTROY == ZWLR_DATA_CONTROL_SOURCE_V1_DESTROY);
static_assert(EXT_DATA_CONTROL_OFFER_V1_DESTROY == ZWLR_DATA_CONTROL_OFFER_V1_DESTROY);

// The listeners we hand libwayland are our own structs, read by it as the
// generated ones of either protocol: the same members at the same places.
#define CLIPIN_SAME_MEMBER(ours, theirs, member)                      \
  static_assert(offsetof(ours, member) == offsetof(theirs, member) && \
                sizeof(ours::member) == sizeof(theirs::member))
// Equal sizes rule out an extra member on either side, which the checks by member name could not
// notice.
#define CLIPIN_SAME_LISTENER(ours, theirs) static_assert(sizeof(ours) == sizeof(theirs))

// libwayland treats a listener as an array of function pointers and picks one by the event's
// opcode. A member out of place would have the wrong handler called, with arguments of other
// types.
CLIPIN_SAME_LISTENER(DataControlSourceListener, ext_data_control_source_v1_listener);
CLIPIN_SAME_MEMBER(DataControlSourceListener, ext_data_control_source_v1_listener, send);
CLIPIN_SAME_MEMBER(DataControlSourceListener, ext_data_control_source_v1_listener, cancelled);
CLIPIN_SAME_LISTENER(DataControlSourceListener, zwlr_data_control_source_v1_listener);
CLIPIN_SAME_MEMBER(DataControlSourceListener, zwlr_data_control_source_v1_listener, send);
CLIPIN_SAME_MEMBER(DataControlSourceListener, zwlr_data_control_source_v1_listener, cancelled);

// A device object delivers its events through the same kind of table, so a member added to our
// struct needs a check against both protocols here.
CLIPIN_SAME_LISTENER(DataControlDeviceListener, ext_data_control_device_v1_listener);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, ext_data_control_device_v1_listener, data_offer);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, ext_data_control_device_v1_listener, selection);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, ext_data_control_device_v1_listener, finished);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, ext_data_control_device_v1_listener,
                   primary_selection);
CLIPIN_SAME_LISTENER(DataControlDeviceListener, zwlr_data_control_device_v1_listener);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, zwlr_data_control_device_v1_listener, data_offer);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, zwlr_data_control_device_v1_listener, selection);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, zwlr_data_control_device_v1_listener, finished);
CLIPIN_SAME_MEMBER(DataControlDeviceListener, zwlr_data_control_device_v1_listener,
                   primary_selection);

#undef CLIPIN_SAME_LISTENER
#undef CLIPIN_SAME_MEMBER

// The values are matched to members by position. The four interfaces stand in the order manager,
// device, source, offer, and all have the same type, so the compiler would not notice two of them
// swapped.
const DataControlProtocol kExtDataControl = {
    "ext_data_control_manager_v1",          1,
    &ext_data_control_manager_v1_interface, &ext_data_control_device_v1_interface,
    &ext_data_control_source_v1_interface,  &ext_data_control_offer_v1_interface,
};

const DataControlProtocol kWlrDataControl = {
    "zwlr_data_control_manager_v1",          2,
    &zwlr_data_control_manager_v1_interface, &zwlr_data_control_device_v1_interface,
    &zwlr_data_control_source_v1_interface,  &zwlr_data_control_offer_v1_interface,
};

// The interface passed tells libwayland to create a proxy for the new object, which is returned,
// or null on failure. The new proxy takes the manager's version. The nullptr at the end stands in
// the argument list for the new object's id, which libwayland fills in itself.
wl_proxy* CreateDataSource(const DataControlProtocol& protocol, wl_proxy* manager) {
  return Wayland().proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE,
                                       protocol.source, Wayland().proxy_get_version(manager), 0,
                                       nullptr);
}

// The arguments after the flags follow the request's signature: first the place of the new id,
// then the seat. They are variadic, so the compiler checks neither their order nor their types.
wl_proxy* GetDataDevice(const DataControlProtocol& protocol, wl_proxy* manager, wl_proxy* seat) {
  return Wayland().proxy_marshal_flags(manager, EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE,
                                       protocol.device, Wayland().proxy_get_version(manager), 0,
                                       nullptr, seat);
}

// No interface is given, since this request creates no object. It is sent once for each type, and
// before SetSelection: the protocols make an offer on a source already set as the selection an
// error.
void OfferMimeType(wl_proxy* source, const char* mime_type) {
  Wayland().proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_OFFER, nullptr,
                                Wayland().proxy_get_version(source), 0, mime_type);
}

// A null `source` is allowed by the protocols and clears the selection. A source can be set only
// once, so a new selection needs a new source.
void SetSelection(wl_proxy* device, wl_proxy* source) {
  Wayland().proxy_marshal_flags(device, EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION, nullptr,
                                Wayland().proxy_get_version(device), 0, source);
}

// The flag makes libwayland destroy the proxy in the same step as it queues the request, so
// `source` must not be used afterwards, nor passed to proxy_destroy.
void DestroySource(wl_proxy* source) {
  Wayland().proxy_marshal_flags(source, EXT_DATA_CONTROL_SOURCE_V1_DESTROY, nullptr,
                                Wayland().proxy_get_version(source), WL_MARSHAL_FLAG_DESTROY);
}

// As with a source, the proxy goes with the request and the pointer is dead on return. Offers are
// created by the compositor's data_offer events, and each proxy stays allocated on our side until
// it is destroyed.
void DestroyOffer(wl_proxy* offer) {
  Wayland().proxy_marshal_flags(offer, EXT_DATA_CONTROL_OFFER_V1_DESTROY, nullptr,
                                Wayland().proxy_get_version(offer), WL_MARSHAL_FLAG_DESTROY);
}
