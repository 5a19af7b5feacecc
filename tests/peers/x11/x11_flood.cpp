// The flooding client: 64 requests per answer, as fast as the owner answers, answers thrown away.
#include "peers/x11/x11_flood.h"

#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

// Requests sent between two looks at the events, which are only thrown away.
constexpr int kBatch = 64;
// The properties the INCR flood cycles through; more than any limit on transfers.
constexpr int kIncrProperties = 256;
// As many pairs as the owner takes in one MULTIPLE list.
constexpr int kMultiplePairs = 64;
// Requests the X server has taken before the flood counts as under way.
constexpr unsigned kWarmUp = 4096;
// How long a paced flood waits for an answer before it sends the next batch anyway.
constexpr int kPaceMilliseconds = 100;

// Throws away the events that have come; with `wait`, first waits for one.
void ThrowAwayEvents(xcb_connection_t* connection, bool wait) {
  if (wait) {
    pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
    xcb_generic_event_t* event = xcb_poll_for_event(connection);
    if (event == nullptr && poll(&socket, 1, kPaceMilliseconds) > 0) {
      event = xcb_poll_for_event(connection);
    }
    std::free(event);
  }
  while (auto* event = xcb_poll_for_event(connection)) std::free(event);
}

}  // namespace

X11Flood::X11Flood(const std::string& display, X11FloodKind kind)
    : client_(std::make_unique<X11Reader>(display)) {
  std::latch under_way(1);
  sender_ = std::thread([this, kind, &under_way] { Send(kind, under_way); });
  under_way.wait();
}

X11Flood::~X11Flood() {
  stop_ = true;
  sender_.join();
}

void X11Flood::Send(X11FloodKind kind, std::latch& under_way) {
  // The flood is to fill the server's queues, not to take the processors from the X server,
  // the server and the honest reader: on two cores, eight busy threads at the same priority
  // would leave each of them a fraction of one, and the paste would measure that.
  setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
  X11Reader& c = *client_;
  xcb_connection_t* connection = c.Connection();
  xcb_atom_t clipboard = c.Atom("CLIPBOARD");
  xcb_atom_t text = c.Atom("STRING");
  std::vector<xcb_atom_t> properties;
  for (int i = 0; i < kIncrProperties; ++i) {
    properties.push_back(c.Atom("CLIPIN_FLOOD_" + std::to_string(i)));
  }
  xcb_atom_t target = text;
  xcb_atom_t list = XCB_NONE;
  if (kind == X11FloodKind::kMultiple) {
    std::vector<xcb_atom_t> pairs;
    for (int i = 0; i < kMultiplePairs; ++i) {
      pairs.push_back(text);
      pairs.push_back(properties[i]);
    }
    list = c.Atom("CLIPIN_FLOOD_LIST");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, c.Window(), list, c.Atom("ATOM_PAIR"),
                        32, static_cast<uint32_t>(pairs.size()), pairs.data());
    target = c.Atom("MULTIPLE");
  }
  bool warming_up = true;
  for (unsigned sent = 0; !stop_ && !xcb_connection_has_error(connection);) {
    if (warming_up && sent >= kWarmUp) {
      // The reply comes once the X server has taken every request before it.
      std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
      under_way.count_down();
      warming_up = false;
    }
    for (int i = 0; i < kBatch; ++i, ++sent) {
      xcb_atom_t property = kind == X11FloodKind::kConvertSelection ? properties[0]
                            : kind == X11FloodKind::kIncrStarts ? properties[sent % kIncrProperties]
                                                                : list;
      xcb_convert_selection(connection, c.Window(), clipboard, target, property, XCB_CURRENT_TIME);
    }
    xcb_flush(connection);
    ThrowAwayEvents(connection, !warming_up);
  }
  if (warming_up) under_way.count_down();
}
