// Per-client queues of the X11 server's work, taken one item per client per round.
#include "clipboard/x11/x11_work_queues.h"

#include <algorithm>

namespace {

xcb_window_t WindowOf(const X11Work& work) {
  if (auto* request = std::get_if<X11Request>(&work)) return request->event.requestor;
  return std::get<xcb_property_notify_event_t>(work).window;
}

bool IsRequest(const X11Work& work) { return std::holds_alternative<X11Request>(work); }

}  // namespace

X11Queued X11WorkQueues::PushRequest(std::uint32_t client, const X11Request& request) {
  Queue& queue = queues_[client];
  if (queue.requests < kMostQueuedPerClient) {
    queue.items.push_back(request);
    ++queue.requests;
    return X11Queued::kQueued;
  }
  if (queue.refused_this_round >= kMostRefusedPerRound) return X11Queued::kIgnore;
  ++queue.refused_this_round;
  return X11Queued::kRefuse;
}

bool X11WorkQueues::PushChunkRequest(std::uint32_t client,
                                     const xcb_property_notify_event_t& notify, std::size_t most) {
  auto found = queues_.find(client);
  if (found != queues_.end() && found->second.items.size() - found->second.requests >= most) {
    return false;
  }
  queues_[client].items.push_back(notify);
  return true;
}

std::vector<X11Work> X11WorkQueues::TakeRound() {
  std::vector<X11Work> round;
  round.reserve(queues_.size());
  for (auto entry = queues_.begin(); entry != queues_.end();) {
    Queue& queue = entry->second;
    queue.refused_this_round = 0;
    if (!queue.items.empty()) {
      round.push_back(queue.items.front());
      queue.requests -= IsRequest(queue.items.front());
      queue.items.pop_front();
    }
    entry = queue.items.empty() ? queues_.erase(entry) : std::next(entry);
  }
  return round;
}

void X11WorkQueues::DropWindow(std::uint32_t client, xcb_window_t window) {
  auto entry = queues_.find(client);
  if (entry == queues_.end()) return;
  Queue& queue = entry->second;
  std::erase_if(queue.items, [&](const X11Work& work) {
    bool dropped = WindowOf(work) == window;
    queue.requests -= dropped && IsRequest(work);
    return dropped;
  });
  if (queue.items.empty() && queue.refused_this_round == 0) queues_.erase(entry);
}
