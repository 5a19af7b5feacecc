// The data-control client's binding and the events that name the selection and its types.
#include "peers/wayland/data_control_reader.h"

#include <cstring>

namespace {

void Global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
  auto& reader = *static_cast<DataControlReader*>(data);
  if (std::strcmp(interface, wl_seat_interface.name) == 0 && reader.seat == nullptr) {
    reader.seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
  }
  if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
    reader.manager = static_cast<zwlr_data_control_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_data_control_manager_v1_interface, version < 2 ? version : 2));
  }
}
void GlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {Global, GlobalRemove};

void Offer(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
  static_cast<DataControlReader*>(data)->types[offer].push_back(type);
}
const zwlr_data_control_offer_v1_listener kOfferListener = {Offer};

void DataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  auto& reader = *static_cast<DataControlReader*>(data);
  reader.types[offer];
  zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, &reader);
}
void Selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
  static_cast<DataControlReader*>(data)->selection = offer;
}
void Finished(void*, zwlr_data_control_device_v1*) {}
void PrimarySelection(void*, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1*) {}
const zwlr_data_control_device_v1_listener kDeviceListener = {DataOffer, Selection, Finished,
                                                              PrimarySelection};

}  // namespace

bool OpenDataControlReader(DataControlReader& reader, std::string& failure) {
  reader.display = wl_display_connect(nullptr);
  if (reader.display == nullptr) {
    failure = "cannot connect to the compositor";
    return false;
  }
  reader.registry = wl_display_get_registry(reader.display);
  wl_registry_add_listener(reader.registry, &kRegistryListener, &reader);
  wl_display_roundtrip(reader.display);
  if (reader.seat == nullptr || reader.manager == nullptr) {
    failure = "no seat or no manager";
    return false;
  }
  reader.device = zwlr_data_control_manager_v1_get_data_device(reader.manager, reader.seat);
  zwlr_data_control_device_v1_add_listener(reader.device, &kDeviceListener, &reader);
  if (wl_display_roundtrip(reader.display) < 0) {
    failure = "lost the compositor";
    return false;
  }
  return true;
}

void CloseDataControlReader(DataControlReader& reader) {
  for (auto& [offer, types] : reader.types) zwlr_data_control_offer_v1_destroy(offer);
  if (reader.device != nullptr) zwlr_data_control_device_v1_destroy(reader.device);
  if (reader.manager != nullptr) zwlr_data_control_manager_v1_destroy(reader.manager);
  if (reader.seat != nullptr) wl_seat_destroy(reader.seat);
  if (reader.registry != nullptr) wl_registry_destroy(reader.registry);
  if (reader.display != nullptr) wl_display_disconnect(reader.display);
  reader = DataControlReader{};
}
