// The X11 server's per-client queues, without an X server.
#include "clipboard/x11/x11_work_queues.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t kClient = 0x400000;

X11Request RequestFrom(xcb_window_t window) {
  xcb_selection_request_event_t event{};
  event.requestor = window;
  return {event, true};
}

// Queues a full queue's worth from `window`, then refuses a round's worth.
void FillAndRefuse(X11WorkQueues& queues, xcb_window_t window) {
  for (std::size_t i = 0; i < kMostQueuedPerClient; ++i) {
    ASSERT_EQ(queues.PushRequest(kClient, RequestFrom(window)), X11Queued::kQueued);
  }
  for (std::size_t i = 0; i < kMostRefusedPerRound; ++i) {
    ASSERT_EQ(queues.PushRequest(kClient, RequestFrom(window)), X11Queued::kRefuse);
  }
}

// A client that destroys the windows it flooded from loses their queue, but not what it was
// refused this round: windows made and destroyed buy it no more refusals before the round ends.
TEST(X11WorkQueuesTest, ADestroyedWindowTakesItsQueueButNotTheRoundsRefusals) {
  X11WorkQueues queues;
  FillAndRefuse(queues, kClient | 1);
  queues.DropWindow(kClient, kClient | 1);
  for (std::size_t i = 0; i < kMostQueuedPerClient; ++i) {
    ASSERT_EQ(queues.PushRequest(kClient, RequestFrom(kClient | 2)), X11Queued::kQueued);
  }
  EXPECT_EQ(queues.PushRequest(kClient, RequestFrom(kClient | 2)), X11Queued::kIgnore);

  queues.DropWindow(kClient, kClient | 2);
  EXPECT_FALSE(queues.Empty()) << "the round's refusals were forgotten before it ended";
  EXPECT_TRUE(queues.TakeRound().empty());
  EXPECT_TRUE(queues.Empty());
  // The next round refuses again.
  FillAndRefuse(queues, kClient | 3);
}

}  // namespace
