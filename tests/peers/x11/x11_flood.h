// A hostile client of our own: it floods CLIPBOARD's owner with requests from a thread.
#pragma once

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "peers/x11/x11_reader.h"

enum class X11FloodKind {
  kConvertSelection,  // the text, on one property, again and again
  kIncrStarts,        // the text on a new property each time, never reading a chunk
  kMultiple,          // MULTIPLE with as many pairs as a list may hold, all for the text
};

class X11Flood {
 public:
  // Connected here, on the caller's thread; returns once the X server has
  // taken the first few thousand requests, and the flood goes on: each next
  // batch once the owner has answered any of its requests, or after a tenth of
  // a second, as fast as the owner takes them.
  X11Flood(const std::string& display, X11FloodKind kind);
  // Stops the requests.
  ~X11Flood();
  X11Flood(const X11Flood&) = delete;
  X11Flood& operator=(const X11Flood&) = delete;

 private:
  void Send(X11FloodKind kind, std::latch& under_way);

  std::unique_ptr<X11Reader> client_;
  std::atomic<bool> stop_{false};
  std::thread sender_;
};
