// Per-client queues of the X11 server's work, taken one item per client per round.
#include "clipboard/x11/x11_work_queues.h"

#include <algorithm>

namespace {

xcb_window_t WindowOf(const X11Work& work) {
  if (auto* request = std::get_if<xcb_selection_request_event_t>(&work)) return request->requestor;
  return std::get<xcb_property_notify_event_t>(work).window;
}

}  // namespace

bool X11WorkQueues::Push(std::uint32_t client, const X11Work& work) {
  std::deque<X11Work>& queue = queues_[client];
  if (queue.size() >= kMostQueuedPerClient) return false;
  queue.push_back(work);
  return true;
}

std::vector<X11Work> X11WorkQueues::TakeRound() {
  std::vector<X11Work> round;
  round.reserve(queues_.size());
  for (auto queue = queues_.begin(); queue != queues_.end();) {
    round.push_back(queue->second.front());
    queue->second.pop_front();
    queue = queue->second.empty() ? queues_.erase(queue) : std::next(queue);
  }
  return round;
}

void X11WorkQueues::DropWindow(std::uint32_t client, xcb_window_t window) {
  auto queue = queues_.find(client);
  if (queue == queues_.end()) return;
  std::erase_if(queue->second, [&](const X11Work& work) { return WindowOf(work) == window; });
  if (queue->second.empty()) queues_.erase(queue);
}
