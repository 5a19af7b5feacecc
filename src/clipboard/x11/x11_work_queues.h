// Work the X11 server owes its clients: one queue each, served in turns.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <variant>
#include <vector>

// A request to answer, or a requestor's deletion that asks for the next INCR chunk.
using X11Work = std::variant<xcb_selection_request_event_t, xcb_property_notify_event_t>;

// A paste client has a request or two waiting and one chunk per transfer; more than this
// comes only from a client flooding the server, whose excess is turned away at once.
inline constexpr std::size_t kMostQueuedPerClient = 16;

class X11WorkQueues {
 public:
  // False, with nothing queued, when `client` has kMostQueuedPerClient items waiting already.
  bool Push(std::uint32_t client, const X11Work& work);

  // The oldest item of each client that has any, taken off its queue: serving them one
  // round at a time, no client waits for more than one item of each other client's.
  std::vector<X11Work> TakeRound();

  // `window` is gone: what its client queued for it goes too. Called as its
  // DestroyNotify comes, this drops nothing for a new window given the same
  // number later, whose requests come after that event.
  void DropWindow(std::uint32_t client, xcb_window_t window);

  bool Empty() const { return queues_.empty(); }

 private:
  std::map<std::uint32_t, std::deque<X11Work>> queues_;
};

// The client that made `resource`: the X server gives each client a base with the mask's
// bits clear, and the client fills in the rest.
inline std::uint32_t X11ClientOf(xcb_connection_t* connection, std::uint32_t resource) {
  return resource & ~xcb_get_setup(connection)->resource_id_mask;
}
