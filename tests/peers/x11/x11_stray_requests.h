// A hostile client of our own: requests that CLIPBOARD's owner takes but must refuse.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <functional>
#include <optional>

#include "peers/x11/x11_reader.h"

enum class X11StrayKind {
  kStale,       // for CLIPBOARD, stamped before the owner took it, as the X server passes on
  kPrimary,     // for PRIMARY, sent to the owner's window as if from the X server
  kOtherOwner,  // for CLIPBOARD, sent to the owner's window but naming another owner
};

class X11StrayRequests {
 public:
  // Asks CLIPBOARD's owner for its window and the time it took the selection, on `client`,
  // which must outlive this.
  X11StrayRequests(X11Reader& client, X11StrayKind kind);

  // One request for `target` on `property` of the client's window, buffered.
  void Send(xcb_atom_t target, xcb_atom_t property);

  // Whether the owner was found.
  bool Ready() const { return owner_ != XCB_NONE; }

 private:
  X11Reader& client_;
  X11StrayKind kind_;
  xcb_window_t owner_ = XCB_NONE;
  xcb_timestamp_t stale_ = XCB_CURRENT_TIME;
  xcb_atom_t clipboard_;
  xcb_atom_t primary_;
};

// The SelectionNotify events `connection` gets before the first for `target`, which `ask`
// requests: at once, and again after each second without its answer, as an owner may pass
// over a request that comes behind a full queue. Nothing when none comes by `deadline`.
std::optional<int> CountAnswersBefore(xcb_connection_t* connection, xcb_atom_t target,
                                      const std::function<void()>& ask,
                                      std::chrono::steady_clock::time_point deadline);

// Two round trips on `connection`. After the first reply the X server has taken all that the
// connection sent before; after the second it has also written out the events those requests
// made it send to other clients, as it writes out all it holds before it takes more requests.
void Settle(xcb_connection_t* connection);
