// A clipboard manager of our own: owns CLIPBOARD_MANAGER, saves CLIPBOARD on SAVE_TARGETS as
// freedesktop's clipboard-manager convention has it, then owns CLIPBOARD with what it saved.
//
//   clipin_test_manager DISPLAY [DELAY_MS]
//
// Its TARGETS lists SAVE_TARGETS, as a manager that saves does. With DELAY_MS it waits that long
// before it answers TARGETS, and again after a SAVE_TARGETS request before it begins, as a
// manager on a slow link or a busy desktop would.
//
// Prints "ready" once it owns CLIPBOARD_MANAGER, and "saved TARGET SIZE" for each target
// saved, then "owner" once it has taken CLIPBOARD over. Serves until killed or until
// another client takes CLIPBOARD from it.
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peers/x11/x11_reader.h"

namespace {

using Event = std::unique_ptr<xcb_generic_event_t, decltype(&std::free)>;

void Notify(xcb_connection_t* c, const xcb_selection_request_event_t& request,
            xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  char wire[32] = {};
  std::memcpy(wire, &notify, sizeof notify);
  xcb_send_event(c, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
  xcb_flush(c);
}

std::vector<xcb_atom_t> ReadAtoms(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto reply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>(
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_ATOM_ATOM, 0, 1024),
                             nullptr),
      &std::free);
  if (!reply || reply->format != 32) return {};
  auto* atoms = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
  return std::vector<xcb_atom_t>(atoms, atoms + xcb_get_property_value_length(reply.get()) / 4);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: clipin_test_manager DISPLAY [DELAY_MS]\n");
    return 2;
  }
  const int delay_ms = argc == 3 ? std::atoi(argv[2]) : 0;
  X11Reader reader(argv[1]);
  xcb_connection_t* c = reader.Connection();
  xcb_window_t window = reader.Window();
  const xcb_atom_t clipboard = reader.Atom("CLIPBOARD");
  const xcb_atom_t manager = reader.Atom("CLIPBOARD_MANAGER");
  const xcb_atom_t save_targets = reader.Atom("SAVE_TARGETS");
  const xcb_atom_t targets_atom = reader.Atom("TARGETS");
  xcb_timestamp_t time = reader.ServerTime();
  xcb_set_selection_owner(c, window, manager, time);
  auto owner = std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)>(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, manager), nullptr), &std::free);
  if (!owner || owner->owner != window) {
    std::fprintf(stderr, "clipin_test_manager: CLIPBOARD_MANAGER not obtained\n");
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  std::map<xcb_atom_t, X11Answer> saved;
  bool owns_clipboard = false;
  while (Event event{xcb_wait_for_event(c), &std::free}) {
    int type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR && owns_clipboard) return 0;
    if (type != XCB_SELECTION_REQUEST) continue;
    auto& request = *reinterpret_cast<xcb_selection_request_event_t*>(event.get());
    if (request.selection == manager && request.target == targets_atom) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
      const xcb_atom_t offered[] = {targets_atom, save_targets};
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM, 32,
                          2, offered);
      Notify(c, request, property);
    } else if (request.selection == manager && request.target == save_targets) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      saved.clear();
      for (xcb_atom_t target : ReadAtoms(c, request.requestor, request.property)) {
        std::string name = reader.AtomName(target);
        if (auto answer = reader.Convert(name)) {
          std::printf("saved %s %zu\n", name.c_str(), answer->bytes.size());
          saved[target] = *answer;
        }
      }
      xcb_set_selection_owner(c, window, clipboard, request.time);
      owns_clipboard = true;
      std::printf("owner\n");
      std::fflush(stdout);
      Notify(c, request, request.property);
    } else if (request.selection == clipboard && owns_clipboard) {
      xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
      if (request.target == targets_atom) {
        std::vector<xcb_atom_t> offered = {targets_atom};
        for (const auto& [target, answer] : saved) offered.push_back(target);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property, XCB_ATOM_ATOM,
                            32, offered.size(), offered.data());
        Notify(c, request, property);
      } else if (auto found = saved.find(request.target); found != saved.end()) {
        // Small texts only: what the tests hand over fits one property.
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request.requestor, property,
                            reader.Atom(found->second.type), found->second.format,
                            found->second.bytes.size(), found->second.bytes.data());
        Notify(c, request, property);
      } else {
        Notify(c, request, XCB_NONE);
      }
    } else {
      Notify(c, request, XCB_NONE);
    }
  }
  return 0;
}
