// INCR transfers under way, one per requestor window and property.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <string_view>
#include <utility>

#include "clipboard/posix/idle_limit.h"

// A paste client reads one text at a time, in a type or two; each transfer costs a property
// write per chunk and keeps the server alive until it ends or idles out.
inline constexpr std::size_t kMostTransfersPerClient = 8;

class X11Transfers {
 public:
  using Clock = IdleClock;

  X11Transfers(xcb_connection_t* connection, xcb_atom_t incr, std::string_view text,
               std::size_t chunk_size);

  // Announces an INCR transfer of the whole text on `property` of `window`;
  // the caller then sends the SelectionNotify. The window's property changes
  // are watched until its last transfer ends, its destruction for as long as
  // it lives: the caller watches that of every window it queues work for. A
  // transfer already under way on the same property is replaced. False, with
  // nothing sent, when the requestor's client has kMostTransfersPerClient
  // others under way.
  bool Start(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, Clock::time_point now);

  // The requestor deleted `property`: it wants the next chunk.
  void Continue(xcb_window_t window, xcb_atom_t property, Clock::time_point now);

  // The requestor's window is gone: its transfers end, nobody else's.
  void DropWindow(xcb_window_t window);

  // Drops transfers whose requestor has not asked for more for too long.
  void DropIdle(Clock::time_point now);

  // Milliseconds until the next idle transfer would be dropped, -1 for none.
  int MillisecondsUntilNextExpiry(Clock::time_point now) const;

  bool Has(xcb_window_t window, xcb_atom_t property) const {
    return transfers_.contains({window, property});
  }
  bool HasWindow(xcb_window_t window) const;

  bool Empty() const { return transfers_.empty(); }

 private:
  struct Transfer {
    xcb_atom_t type;
    std::size_t offset;
    Clock::time_point last_activity;
  };
  using Key = std::pair<xcb_window_t, xcb_atom_t>;

  void Finish(std::map<Key, Transfer>::iterator transfer);
  std::size_t CountOfClient(xcb_window_t window) const;
  void StopWatching(xcb_window_t window);

  xcb_connection_t* connection_;
  xcb_atom_t incr_;
  std::string_view text_;
  std::size_t chunk_size_;
  std::map<Key, Transfer> transfers_;
};
