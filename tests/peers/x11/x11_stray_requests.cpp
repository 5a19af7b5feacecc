// Requests the owner must refuse: stamped too early, or for what it does not own.
#include "peers/x11/x11_stray_requests.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

X11StrayRequests::X11StrayRequests(X11Reader& client, X11StrayKind kind)
    : client_(client),
      kind_(kind),
      clipboard_(client.Atom("CLIPBOARD")),
      primary_(client.Atom("PRIMARY")) {
  xcb_connection_t* c = client.Connection();
  Reply<xcb_get_selection_owner_reply_t> owner(
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, clipboard_), nullptr),
      &std::free);
  if (!owner) return;
  std::optional<X11Answer> taken = client.Convert("TIMESTAMP", "CLIPIN_TAKEN");
  if (!taken || taken->bytes.size() != 4) return;
  std::memcpy(&stale_, taken->bytes.data(), 4);
  // Server time wraps around: a millisecond before is earlier whatever the time.
  stale_ -= 1;
  owner_ = owner->owner;
}

void X11StrayRequests::Send(xcb_atom_t target, xcb_atom_t property) {
  xcb_connection_t* c = client_.Connection();
  if (kind_ == X11StrayKind::kStale) {
    xcb_convert_selection(c, client_.Window(), clipboard_, target, property, stale_);
    return;
  }
  xcb_selection_request_event_t request{};
  request.response_type = XCB_SELECTION_REQUEST;
  request.time = XCB_CURRENT_TIME;
  request.owner = kind_ == X11StrayKind::kPrimary ? owner_ : client_.Window();
  request.requestor = client_.Window();
  request.selection = kind_ == X11StrayKind::kPrimary ? primary_ : clipboard_;
  request.target = target;
  request.property = property;
  // SendEvent always carries 32 bytes, more than the event's own struct.
  char wire[32] = {};
  std::memcpy(wire, &request, sizeof request);
  xcb_send_event(c, 0, owner_, XCB_EVENT_MASK_NO_EVENT, wire);
}

std::optional<int> CountAnswersBefore(xcb_connection_t* connection, xcb_atom_t target,
                                      const std::function<void()>& ask,
                                      std::chrono::steady_clock::time_point deadline) {
  using Clock = std::chrono::steady_clock;
  pollfd socket{xcb_get_file_descriptor(connection), POLLIN, 0};
  int answers = 0;
  Clock::time_point ask_again = Clock::now();
  for (;;) {
    if (Clock::now() >= ask_again) {
      ask();
      xcb_flush(connection);
      ask_again = Clock::now() + std::chrono::seconds(1);
    }
    Reply<xcb_generic_event_t> event(xcb_poll_for_event(connection), &std::free);
    if (event) {
      if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
      if (reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->target == target) {
        return answers;
      }
      ++answers;
      continue;
    }
    if (xcb_connection_has_error(connection) || Clock::now() >= deadline) return std::nullopt;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min(deadline, ask_again) - Clock::now());
    poll(&socket, 1, static_cast<int>(std::max<std::int64_t>(wait.count(), 0)));
  }
}

void Settle(xcb_connection_t* connection) {
  for (int i = 0; i < 2; ++i) {
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
  }
}
