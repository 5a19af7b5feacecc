// Walking the set-up reply's nested lists with every length checked against what arrived.
#include "clipboard/x11/x11_setup_reply.h"

#include <algorithm>
#include <cstring>

namespace {

// Fields of the reply, in the machine's byte order, as the X server sends them to a client
// that asked for it.
std::uint16_t Card16(std::span<const std::uint8_t> bytes, std::size_t at) {
  std::uint16_t value;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

std::size_t Padded(std::size_t size) { return (size + 3) / 4 * 4; }

// Sizes of the fixed parts, from the core protocol's encoding of the reply.
constexpr std::size_t kFixedPart = 40;  // the head and the fields before the vendor
constexpr std::size_t kFormatSize = 8;
constexpr std::size_t kScreenSize = 40;
constexpr std::size_t kDepthSize = 8;
constexpr std::size_t kVisualSize = 24;
// Every X server accepts requests of this many 4-byte units, the protocol says.
constexpr std::uint16_t kLeastRequestLength = 4096;

// A peer's words, trailing padding dropped; the message line shows their control characters
// escaped.
std::string OneLine(std::span<const std::uint8_t> bytes) {
  std::string line(bytes.begin(), bytes.end());
  while (!line.empty() && (line.back() == '\0' || line.back() == ' ' || line.back() == '\n')) {
    line.pop_back();
  }
  return line;
}

X11SetUpCheck Malformed(std::string what) { return X11SetUpMalformed{std::move(what)}; }

// The screens from `at` on: each one's fixed part, its depths, and their visuals.
bool ScreensFit(std::span<const std::uint8_t> reply, std::size_t at, std::size_t screens) {
  for (std::size_t s = 0; s < screens; ++s) {
    if (reply.size() - at < kScreenSize) return false;
    std::size_t depths = reply[at + 39];
    at += kScreenSize;
    for (std::size_t d = 0; d < depths; ++d) {
      if (reply.size() - at < kDepthSize) return false;
      std::size_t visuals = Card16(reply, at + 2);
      at += kDepthSize;
      if ((reply.size() - at) / kVisualSize < visuals) return false;
      at += visuals * kVisualSize;
    }
  }
  return true;
}

}  // namespace

std::size_t X11SetUpReplySize(std::span<const std::uint8_t, kX11SetUpHeadSize> head) {
  return kX11SetUpHeadSize + 4 * std::size_t{Card16(head, 6)};
}

X11SetUpCheck CheckX11SetUpReply(std::span<const std::uint8_t> reply) {
  if (reply.size() < kX11SetUpHeadSize) return Malformed("it is shorter than its head");
  if (reply.size() != X11SetUpReplySize(reply.first<kX11SetUpHeadSize>())) {
    return Malformed("it is not as long as its head says");
  }
  std::span<const std::uint8_t> rest = reply.subspan(kX11SetUpHeadSize);
  switch (reply[0]) {
    case 0:  // Failed: the reason's length is in the head
      return X11SetUpRefused{OneLine(rest.first(std::min<std::size_t>(reply[1], rest.size())))};
    case 2:  // Authenticate: the reason fills the rest
      return X11SetUpRefused{OneLine(rest)};
    case 1:
      break;
    default:
      return Malformed("its status is unknown");
  }
  if (reply.size() < kFixedPart) return Malformed("it is too short for its fixed fields");
  std::uint16_t maximum_request_length = Card16(reply, 26);
  if (maximum_request_length < kLeastRequestLength) {
    return Malformed("its longest request is shorter than any X server must accept");
  }
  std::size_t vendor = Card16(reply, 24);
  std::size_t screens = reply[28];
  std::size_t formats = reply[29];
  std::size_t at = kFixedPart;
  if (reply.size() - at < Padded(vendor)) return Malformed("its vendor runs past its end");
  at += Padded(vendor);
  if ((reply.size() - at) / kFormatSize < formats) return Malformed("its formats run past its end");
  at += formats * kFormatSize;
  if (!ScreensFit(reply, at, screens)) return Malformed("its screens run past its end");
  return X11SetUpAccepted{maximum_request_length, screens};
}
