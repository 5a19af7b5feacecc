// The data-control protocols, ext and wlr, through one set of calls.
#pragma once

#include <wayland-client-core.h>

#include <cstdint>

// Both protocols have the same requests, events and arguments in the same
// order, under different names, so one set of calls serves either, with the
// interfaces chosen once the compositor has named its manager.
struct DataControlProtocol {
  const char* manager_name;
  std::uint32_t highest_version;  // the highest manager version we use
  const wl_interface* manager;
  const wl_interface* device;
  const wl_interface* source;
  const wl_interface* offer;
};

// In the order of preference: ext is the standard one, wlr its forerunner.
extern const DataControlProtocol kExtDataControl;
extern const DataControlProtocol kWlrDataControl;

// Events of a source: a reader wants the data on `fd`, to be closed by us;
// or another source has replaced this one.
struct DataControlSourceListener {
  void (*send)(void* data, wl_proxy* source, const char* mime_type, std::int32_t fd);
  void (*cancelled)(void* data, wl_proxy* source);
};

// Events of a device: `offer` is a new object of another client's data, which
// the receiver must destroy; `finished` means the device is no longer valid.
struct DataControlDeviceListener {
  void (*data_offer)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*selection)(void* data, wl_proxy* device, wl_proxy* offer);
  void (*finished)(void* data, wl_proxy* device);
  void (*primary_selection)(void* data, wl_proxy* device, wl_proxy* offer);
};

wl_proxy* CreateDataSource(const DataControlProtocol& protocol, wl_proxy* manager);
wl_proxy* GetDataDevice(const DataControlProtocol& protocol, wl_proxy* manager, wl_proxy* seat);
void OfferMimeType(wl_proxy* source, const char* mime_type);
void SetSelection(wl_proxy* device, wl_proxy* source);
// Sends the destructor request of a source or an offer and frees the proxy.
void DestroySource(wl_proxy* source);
void DestroyOffer(wl_proxy* offer);
