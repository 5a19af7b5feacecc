// INCR: the text in chunks, each sent when the requestor deletes the last one.
#include "clipboard/x11/x11_transfers.h"

#include <algorithm>

#include "clipboard/posix/idle_limit.h"
#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_property_write.h"

X11Transfers::X11Transfers(xcb_connection_t* connection, xcb_atom_t incr, std::string_view text,
                           std::size_t chunk_size)
    : connection_(connection), incr_(incr), text_(text), chunk_size_(chunk_size) {}

bool X11Transfers::Start(xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                         Clock::time_point now) {
  bool replacing = transfers_.contains({window, property});
  if (!replacing && CountOfClient(window) >= kMostTransfersPerClient) return false;
  const uint32_t length[] = {
      static_cast<uint32_t>(std::min<std::size_t>(text_.size(), UINT32_MAX))};
  if (!WriteX11Property(connection_, window, property, incr_, 32, 1, length)) return false;
  // Their property deletions are our cue; their destruction ends the transfer.
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, mask);
  transfers_[{window, property}] = Transfer{type, 0, now};
  return true;
}

void X11Transfers::Continue(xcb_window_t window, xcb_atom_t property, Clock::time_point now) {
  auto transfer = transfers_.find({window, property});
  if (transfer == transfers_.end()) return;
  Transfer& state = transfer->second;
  std::size_t count = std::min(chunk_size_, text_.size() - state.offset);
  // The last chunk is followed by an empty one, which marks the end. A chunk
  // never exceeds a request, so a failed write means nothing more can go.
  bool written = WriteX11Property(connection_, window, property, state.type, 8, count,
                                  text_.data() + state.offset);
  if (count == 0 || !written) {
    Finish(transfer);
    return;
  }
  state.offset += count;
  state.last_activity = now;
}

bool X11Transfers::HasWindow(xcb_window_t window) const {
  auto first = transfers_.lower_bound({window, 0});
  return first != transfers_.end() && first->first.first == window;
}

void X11Transfers::DropWindow(xcb_window_t window) {
  auto first = transfers_.lower_bound({window, 0});
  auto last = first;
  while (last != transfers_.end() && last->first.first == window) ++last;
  transfers_.erase(first, last);
}

void X11Transfers::DropIdle(Clock::time_point now) {
  for (auto transfer = transfers_.begin(); transfer != transfers_.end();) {
    auto next = std::next(transfer);
    if (IsIdle(transfer->second.last_activity, now)) Finish(transfer);
    transfer = next;
  }
}

int X11Transfers::MillisecondsUntilNextExpiry(Clock::time_point now) const {
  return MillisecondsUntilOldestIdles(
      transfers_, [](const auto& transfer) { return transfer.second.last_activity; }, now);
}

void X11Transfers::Finish(std::map<Key, Transfer>::iterator transfer) {
  xcb_window_t window = transfer->first.first;
  transfers_.erase(transfer);
  StopWatching(window);
}

std::size_t X11Transfers::CountOfClient(xcb_window_t window) const {
  // A client's windows are its base with some of the mask's bits set: one run of keys.
  xcb_window_t base = X11ClientOf(connection_, window);
  xcb_window_t last = base | xcb_get_setup(connection_)->resource_id_mask;
  std::size_t count = 0;
  for (auto transfer = transfers_.lower_bound({base, 0});
       transfer != transfers_.end() && transfer->first.first <= last; ++transfer) {
    ++count;
  }
  return count;
}

void X11Transfers::StopWatching(xcb_window_t window) {
  if (HasWindow(window)) return;
  const uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_change_window_attributes(connection_, window, XCB_CW_EVENT_MASK, mask);
}
