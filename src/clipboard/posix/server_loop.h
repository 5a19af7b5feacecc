// The turns of a detached server: its peer's connection read first, the work it brings done,
// then a sleep until the peer, a reader or a bound wakes it.
#pragma once

#include <poll.h>

#include <functional>
#include <span>
#include <vector>

// The display's or compositor's connection, as the loop sees it. The peer ends a server whose
// requests it cannot deliver, and with it the selection, so what it sent is taken in before
// anything else each turn.
struct ServerPeer {
  // Takes in and handles what the connection has brought, without waiting.
  std::function<void()> read;
  // Before a sleep: the descriptor to sleep on, kPeerQueued when what is already taken in
  // asks for a turn at once, or kPeerGone when the connection is no longer watched.
  std::function<int()> prepare_sleep;
  // After a sleep that watched the connection: whether it has become readable. Empty for a
  // connection that needs nothing done then.
  std::function<void(bool readable)> woke = {};
};
inline constexpr int kPeerQueued = -2;
inline constexpr int kPeerGone = -1;

// Something else the server sleeps on: descriptors (readers, the end of a session), and a
// bound by which it wants a turn (an idle reader's, the session's). A watch with no
// descriptors leaves `add` and `ready` empty.
struct ServerWatch {
  // Appends its entries to the poll set.
  std::function<void(std::vector<pollfd>&)> add = {};
  // Its entries back, in their order, once the sleep is over.
  std::function<void(std::span<const pollfd>)> ready = {};
  // Milliseconds until it wants a turn, -1 for none.
  std::function<int()> milliseconds_left;
};

enum class ServerTurn {
  kIdle,  // nothing left to do until something wakes the server
  kBusy,  // more to do: the next turn follows at once
  kDone,  // the server is to end
};

// Turns until `turn` says the server is done. Each turn reads the peer, then runs `turn`;
// when that has nothing left, the server sleeps until the peer, a watch's descriptor or the
// nearest watch's bound wakes it.
void RunServerLoop(const ServerPeer& peer, std::span<const ServerWatch> watches,
                   const std::function<ServerTurn()>& turn);
