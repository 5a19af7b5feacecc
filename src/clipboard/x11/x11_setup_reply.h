// The X server's reply to the connection set-up, judged before libxcb or we read any of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <variant>

// Every set-up reply starts with 8 bytes that give the size of the rest.
inline constexpr std::size_t kX11SetUpHeadSize = 8;

// The whole reply's size, from its head: 8 bytes and the 4-byte units its last field counts.
std::size_t X11SetUpReplySize(std::span<const std::uint8_t, kX11SetUpHeadSize> head);

// A reply whose every count fits in its bytes: libxcb may walk its screens, depths and
// visuals.
struct X11SetUpAccepted {
  std::uint16_t maximum_request_length;  // in 4-byte units, at least 4096
  std::size_t screens;
};
// The X server turned the connection down (status Failed or Authenticate), with its reason.
struct X11SetUpRefused {
  std::string reason;
};
// Not a reply that adds up: what is wrong with it.
struct X11SetUpMalformed {
  std::string what;
};
using X11SetUpCheck = std::variant<X11SetUpAccepted, X11SetUpRefused, X11SetUpMalformed>;

// Judges a whole set-up reply (its head included, as X11SetUpReplySize measured it), in the
// byte order of the machine, which is the order clipin asks the X server for. Lengths and
// counts are checked against the bytes that came: the vendor string, the pixmap formats, and
// each screen with its depths and their visuals must all lie within them. Bytes left over
// after the last screen are allowed. A refusal's reason is cut to the bytes that came, and
// made one line.
X11SetUpCheck CheckX11SetUpReply(std::span<const std::uint8_t> reply);
