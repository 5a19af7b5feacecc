// Fuzzes the X set-up reply's check against a model that reads the reply field by field, and
// walks every accepted reply with libxcb's own iterators, as the X11 back end does, so that
// the sanitizers see any read past its bytes.
//
// Input layout: the reply itself, its head's length field made to fit it (so that most inputs
// get past the first check), unless the input's first byte is 0xff.
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "clipboard/x11/x11_setup_reply.h"

namespace {

// The reply as a stream of fields, each read or not there: the model's only way in.
class Cursor {
 public:
  explicit Cursor(const std::vector<std::uint8_t>& bytes) : bytes_(bytes) {}
  bool Skip(std::size_t count) {
    if (count > bytes_.size() - at_) return false;
    at_ += count;
    return true;
  }
  std::optional<std::uint8_t> Card8() {
    if (at_ >= bytes_.size()) return std::nullopt;
    return bytes_[at_++];
  }
  std::optional<std::uint16_t> Card16() {
    std::uint16_t value;
    if (bytes_.size() - at_ < 2) return std::nullopt;
    std::memcpy(&value, bytes_.data() + at_, 2);
    at_ += 2;
    return value;
  }

 private:
  const std::vector<std::uint8_t>& bytes_;
  std::size_t at_ = 0;
};

enum class Verdict { kAccepted, kRefused, kMalformed };

// The protocol's encoding of a success reply, one field after another.
bool ModelScreen(Cursor& c) {
  if (!c.Skip(39)) return false;
  auto depths = c.Card8();
  if (!depths) return false;
  for (unsigned d = 0; d < *depths; ++d) {
    if (!c.Skip(2)) return false;
    auto visuals = c.Card16();
    if (!visuals || !c.Skip(4)) return false;
    for (unsigned v = 0; v < *visuals; ++v) {
      if (!c.Skip(24)) return false;
    }
  }
  return true;
}

Verdict Model(const std::vector<std::uint8_t>& reply, std::size_t& screens) {
  Cursor c(reply);
  auto status = c.Card8();
  if (!status || !c.Skip(5)) return Verdict::kMalformed;
  auto length = c.Card16();
  if (!length || reply.size() != 8 + 4 * std::size_t{*length}) return Verdict::kMalformed;
  if (*status == 0 || *status == 2) return Verdict::kRefused;
  if (*status != 1) return Verdict::kMalformed;
  if (!c.Skip(16)) return Verdict::kMalformed;
  auto vendor = c.Card16();
  auto longest = c.Card16();
  auto screen_count = c.Card8();
  auto formats = c.Card8();
  if (!vendor || !longest || !screen_count || !formats || !c.Skip(10)) {
    return Verdict::kMalformed;
  }
  if (*longest < 4096) return Verdict::kMalformed;
  if (!c.Skip((*vendor + 3u) / 4 * 4)) return Verdict::kMalformed;
  for (unsigned f = 0; f < *formats; ++f) {
    if (!c.Skip(8)) return Verdict::kMalformed;
  }
  for (unsigned s = 0; s < *screen_count; ++s) {
    if (!ModelScreen(c)) return Verdict::kMalformed;
  }
  screens = *screen_count;
  return Verdict::kAccepted;
}

// What the X11 back end and libxcb read of an accepted reply, in a buffer of exactly its size.
void WalkAsLibxcbDoes(const std::vector<std::uint8_t>& reply) {
  auto* copy = static_cast<std::uint8_t*>(std::malloc(reply.size()));
  std::memcpy(copy, reply.data(), reply.size());
  auto* setup = reinterpret_cast<const xcb_setup_t*>(copy);
  volatile unsigned sum = setup->maximum_request_length;
  for (auto screens = xcb_setup_roots_iterator(setup); screens.rem > 0; xcb_screen_next(&screens)) {
    sum = sum + screens.data->root;
    for (auto depths = xcb_screen_allowed_depths_iterator(screens.data); depths.rem > 0;
         xcb_depth_next(&depths)) {
      for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem > 0;
           xcb_visualtype_next(&visuals)) {
        sum = sum + visuals.data->visual_id;
      }
    }
  }
  std::free(copy);
}

[[noreturn]] void Fail(const char* what, std::size_t size) {
  std::fprintf(stderr, "set-up check differs from the model: %s (%zu bytes)\n", what, size);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  bool keep_length = data[0] == 0xff;
  std::vector<std::uint8_t> reply(data + (keep_length ? 1 : 0), data + size);
  if (!keep_length && reply.size() >= 8) {
    reply.resize(std::min<std::size_t>(reply.size(), 8 + 4 * 65535) / 4 * 4);
    auto units = static_cast<std::uint16_t>((reply.size() - 8) / 4);
    std::memcpy(reply.data() + 6, &units, 2);
  }
  X11SetUpCheck got = CheckX11SetUpReply(reply);
  std::size_t screens = 0;
  Verdict want = Model(reply, screens);
  if (auto* accepted = std::get_if<X11SetUpAccepted>(&got)) {
    if (want != Verdict::kAccepted) Fail("accepted a reply the model refuses", reply.size());
    if (accepted->screens != screens) Fail("a different number of screens", reply.size());
    WalkAsLibxcbDoes(reply);
  } else if (std::holds_alternative<X11SetUpRefused>(got) != (want == Verdict::kRefused) ||
             want == Verdict::kAccepted) {
    Fail("judged a reply otherwise than the model", reply.size());
  }
  return 0;
}
