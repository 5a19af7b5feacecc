// Work the X11 server owes its clients: one queue each, served in turns.
#pragma once

#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <variant>
#include <vector>

// A SelectionRequest, and whether it is ours: one that is not (stamped before we took the
// selection, for another selection or owner, or come after we lost it) is refused in its turn,
// so that a flood of them costs the others no more than any other flood. Decided as it comes,
// so that one taken before we lost the selection is still answered with the text.
struct X11Request {
  xcb_selection_request_event_t event;
  bool ours;
};

// A request to answer, or a requestor's deletion that asks for the next INCR chunk.
using X11Work = std::variant<X11Request, xcb_property_notify_event_t>;

// A paste client has a request or two waiting and one chunk per transfer; more than this
// comes only from a client flooding the server, whose excess is turned away.
inline constexpr std::size_t kMostQueuedPerClient = 16;
// Requests past a full queue that are refused at once, per client and round: a client asking
// for many targets in one burst learns of each, while a flood's excess costs the X server and
// the other readers as many answers per round at most. The rest go unanswered, as ICCCM lets a
// requestor time out.
inline constexpr std::size_t kMostRefusedPerRound = 16;

enum class X11Queued {
  kQueued,
  kRefuse,  // answer None, ahead of the next round
  kIgnore,  // past what a round refuses: no answer at all
};

class X11WorkQueues {
 public:
  // A request: queued, or what to do with one past kMostQueuedPerClient.
  X11Queued PushRequest(std::uint32_t client, const X11Request& request);

  // A deletion that asks for a transfer's next chunk. One per transfer is all a client needs
  // waiting; false, with nothing queued, past that, which only holds up the client's own
  // transfer until it deletes again or idles out.
  bool PushChunkRequest(std::uint32_t client, const xcb_property_notify_event_t& notify,
                        std::size_t most);

  // The oldest item of each client that has any, taken off its queue: serving them one
  // round at a time, no client waits for more than one item of each other client's. The
  // round's refusals are forgotten with it.
  std::vector<X11Work> TakeRound();

  // `window` is gone: what its client queued for it goes too, so that a new client given the
  // same base is not turned away for the old one's flood. Called as its DestroyNotify comes,
  // this drops nothing for a new window given the same number later, whose requests come
  // after that event. What the client was refused this round stands until the round ends: a
  // client could otherwise buy more refusals by destroying windows.
  void DropWindow(std::uint32_t client, xcb_window_t window);

  // Nothing queued, and no round's refusals left to forget.
  bool Empty() const { return queues_.empty(); }

 private:
  struct Queue {
    std::deque<X11Work> items;
    std::size_t requests = 0;  // items that are requests, the rest deletions
    std::size_t refused_this_round = 0;
  };
  std::map<std::uint32_t, Queue> queues_;
};
