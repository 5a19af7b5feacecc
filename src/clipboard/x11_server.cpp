// The background half of the X11 back end: answering SelectionRequests.
#include <poll.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "clipboard/x11_selection.h"
#include "clipboard/x11_transfers.h"

namespace {

using Clock = X11Transfers::Clock;

// The X server may close a connection without reading the requests still
// queued on it, so the last answers (an INCR transfer's closing empty chunk
// among them) are confirmed with a round trip before we exit.
void WaitUntilProcessed(xcb_connection_t* connection) {
  std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
}

class Server {
 public:
  explicit Server(const X11Selection& selection)
      : s_(selection),
        transfers_(selection.connection, selection.atoms.incr, selection.text,
                   selection.chunk_size) {}

  void Run();

 private:
  void Handle(xcb_generic_event_t* event);
  void HandleRequest(const xcb_selection_request_event_t& request);
  bool ConvertMultiple(const xcb_selection_request_event_t& request);
  bool Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  bool IsTextTarget(xcb_atom_t target) const;
  void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property);

  const X11Selection& s_;
  X11Transfers transfers_;
  bool owner_ = true;
};

void Server::Run() {
  xcb_connection_t* connection = s_.connection;
  pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
  for (;;) {
    while (auto event = X11Reply<xcb_generic_event_t>(xcb_poll_for_event(connection), &std::free)) {
      Handle(event.get());
    }
    if (xcb_connection_has_error(connection)) return;
    if (!owner_ && transfers_.Empty()) return WaitUntilProcessed(connection);
    xcb_flush(connection);
    poll(&socket, 1, transfers_.MillisecondsUntilNextExpiry(Clock::now()));
    transfers_.DropIdle(Clock::now());
  }
}

void Server::Handle(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case 0: {
      // Requests to a requestor's window fail once it is gone: only its own
      // transfers end.
      auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
      if (error->error_code == XCB_WINDOW) transfers_.DropWindow(error->resource_id);
      break;
    }
    case XCB_SELECTION_REQUEST:
      HandleRequest(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      break;
    case XCB_SELECTION_CLEAR:
      if (reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == s_.atoms.clipboard) {
        owner_ = false;
      }
      break;
    case XCB_PROPERTY_NOTIFY: {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      if (notify->state == XCB_PROPERTY_DELETE) {
        transfers_.Continue(notify->window, notify->atom, Clock::now());
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      transfers_.DropWindow(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
      break;
    default:
      break;
  }
}

void Server::HandleRequest(const xcb_selection_request_event_t& request) {
  // A request stamped before we took the selection was meant for its
  // previous owner. Server time wraps around after 49 days, hence the
  // difference rather than a plain comparison.
  bool in_time =
      request.time == XCB_CURRENT_TIME || static_cast<int32_t>(request.time - s_.acquired) >= 0;
  bool ours =
      owner_ && in_time && request.selection == s_.atoms.clipboard && request.owner == s_.window;
  if (!ours) return Notify(request, XCB_NONE);
  if (request.target == s_.atoms.multiple) {
    return Notify(request, ConvertMultiple(request) ? request.property : XCB_NONE);
  }
  // Obsolete clients name no property: the target's name serves as one.
  xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  Notify(request, Convert(request.requestor, request.target, property) ? property : XCB_NONE);
}

bool Server::ConvertMultiple(const xcb_selection_request_event_t& request) {
  if (request.property == XCB_NONE) return false;
  auto cookie = xcb_get_property(s_.connection, 0, request.requestor, request.property,
                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff);
  X11Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(s_.connection, cookie, nullptr),
                                           &std::free);
  if (!reply || reply->format != 32) return false;
  auto* words = static_cast<xcb_atom_t*>(xcb_get_property_value(reply.get()));
  std::vector<xcb_atom_t> pairs(words, words + xcb_get_property_value_length(reply.get()) / 4);
  bool refused_any = false;
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    xcb_atom_t target = pairs[i];
    xcb_atom_t& property = pairs[i + 1];
    if (property == XCB_NONE || target == s_.atoms.multiple ||
        !Convert(request.requestor, target, property)) {
      property = XCB_NONE;
      refused_any = true;
    }
  }
  // The requestor learns which conversions failed from the pairs written back.
  if (refused_any) {
    xcb_change_property(s_.connection, XCB_PROP_MODE_REPLACE, request.requestor, request.property,
                        reply->type, 32, static_cast<uint32_t>(pairs.size()), pairs.data());
  }
  return true;
}

bool Server::Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  const X11Atoms& a = s_.atoms;
  if (target == a.targets) {
    const xcb_atom_t targets[] = {a.targets,         a.timestamp,  a.multiple,      a.utf8_string,
                                  a.text_plain_utf8, a.text_plain, XCB_ATOM_STRING, a.text};
    xcb_change_property(s_.connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_ATOM,
                        32, sizeof targets / sizeof targets[0], targets);
    return true;
  }
  if (target == a.timestamp) {
    xcb_change_property(s_.connection, XCB_PROP_MODE_REPLACE, requestor, property, XCB_ATOM_INTEGER,
                        32, 1, &s_.acquired);
    return true;
  }
  if (!IsTextTarget(target)) return false;
  // TEXT asks the owner to pick an encoding; the bytes are never converted, so
  // it gets the same type as the modern clients.
  xcb_atom_t type = target == a.text ? a.utf8_string : target;
  if (s_.text.size() > s_.chunk_size) {
    transfers_.Start(requestor, property, type, Clock::now());
  } else {
    xcb_change_property(s_.connection, XCB_PROP_MODE_REPLACE, requestor, property, type, 8,
                        static_cast<uint32_t>(s_.text.size()), s_.text.data());
  }
  return true;
}

bool Server::IsTextTarget(xcb_atom_t target) const {
  const X11Atoms& a = s_.atoms;
  return target == a.utf8_string || target == a.text_plain_utf8 || target == a.text_plain ||
         target == XCB_ATOM_STRING || target == a.text;
}

void Server::Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  xcb_selection_notify_event_t notify{};
  notify.response_type = XCB_SELECTION_NOTIFY;
  notify.time = request.time;
  notify.requestor = request.requestor;
  notify.selection = request.selection;
  notify.target = request.target;
  notify.property = property;
  // SendEvent always carries 32 bytes, more than the event's own struct.
  char wire[32] = {};
  std::memcpy(wire, &notify, sizeof notify);
  xcb_send_event(s_.connection, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, wire);
}

}  // namespace

void ServeX11Selection(const X11Selection& selection) { Server(selection).Run(); }
