// A data-control client that sees the seat's selection and the types it offers, for the
// tests' reader and the benchmark's.
#pragma once

#include <wayland-client.h>

#include <map>
#include <string>
#include <vector>

#include "wlr-data-control-unstable-v1-client-protocol.h"

struct DataControlReader {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_seat* seat = nullptr;
  zwlr_data_control_manager_v1* manager = nullptr;
  zwlr_data_control_device_v1* device = nullptr;
  std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> types;
  zwlr_data_control_offer_v1* selection = nullptr;  // null: there is none
};

// Connects to $WAYLAND_DISPLAY, binds the first seat and wlroots' manager, and waits until
// the device has named the selection. False, with why in `failure`, when it cannot.
bool OpenDataControlReader(DataControlReader& reader, std::string& failure);

// Everything let go of, so that a leak checker sees none.
void CloseDataControlReader(DataControlReader& reader);
