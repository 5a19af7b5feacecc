// One poll loop for every detached server.
#include "clipboard/posix/server_loop.h"

#include <cstddef>

namespace {

int SoonestBound(std::span<const ServerWatch> watches) {
  int soonest = -1;
  for (const ServerWatch& watch : watches) {
    int left = watch.milliseconds_left();
    if (left >= 0 && (soonest < 0 || left < soonest)) soonest = left;
  }
  return soonest;
}

}  // namespace

void RunServerLoop(const ServerPeer& peer, std::span<const ServerWatch> watches,
                   const std::function<ServerTurn()>& turn) {
  std::vector<pollfd> entries;
  std::vector<std::size_t> starts(watches.size() + 1);
  for (;;) {
    peer.read();
    ServerTurn next = turn();
    if (next == ServerTurn::kDone) return;
    if (next == ServerTurn::kBusy) continue;
    int connection = peer.prepare_sleep();
    if (connection == kPeerQueued) continue;
    entries.clear();
    for (std::size_t i = 0; i < watches.size(); ++i) {
      starts[i] = entries.size();
      if (watches[i].add) watches[i].add(entries);
    }
    starts[watches.size()] = entries.size();
    if (connection >= 0) entries.push_back({connection, POLLIN, 0});
    // An interrupted or failed poll is a turn like any other: each watch looks again.
    poll(entries.data(), entries.size(), SoonestBound(watches));
    if (connection >= 0 && peer.woke) peer.woke(entries.back().revents != 0);
    std::span<const pollfd> all(entries);
    for (std::size_t i = 0; i < watches.size(); ++i) {
      if (watches[i].ready) watches[i].ready(all.subspan(starts[i], starts[i + 1] - starts[i]));
    }
  }
}
