// The paste reader: `bench_paste x11 BYTES` fetches CLIPBOARD as UTF8_STRING
// (following INCR), `bench_paste pipe BYTES` reads standard input, each into
// the same buffer, and prints the transfer's seconds. The buffer is touched
// before the clock starts, so that both ways measure the transport alone.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Sink {
 public:
  explicit Sink(std::size_t size) : bytes_(size + 1, 'x') {}
  char* Tail() { return bytes_.data() + size_; }
  std::size_t Room() const { return bytes_.size() - size_; }
  bool Append(const void* data, std::size_t count) {
    if (count > Room()) return false;
    std::memcpy(Tail(), data, count);
    size_ += count;
    return true;
  }
  void Commit(std::size_t count) { size_ += count; }
  std::size_t Size() const { return size_; }

 private:
  std::vector<char> bytes_;
  std::size_t size_ = 0;
};

bool ReadPipe(Sink& sink) {
  for (;;) {
    // Up to 1 MiB per read, as a reader of a large pipe would ask.
    std::size_t want = sink.Room() < (1u << 20) ? sink.Room() : (1u << 20);
    ssize_t count = read(STDIN_FILENO, sink.Tail(), want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    sink.Commit(static_cast<std::size_t>(count));
  }
}

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
  std::free(reply);
  return atom;
}

xcb_generic_event_t* WaitFor(xcb_connection_t* c, int type) {
  while (auto* event = xcb_wait_for_event(c)) {
    if ((event->response_type & 0x7f) == type) return event;
    std::free(event);
  }
  return nullptr;
}

xcb_get_property_reply_t* TakeProperty(xcb_connection_t* c, xcb_window_t window,
                                       xcb_atom_t property) {
  return xcb_get_property_reply(
      c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff),
      nullptr);
}

bool ReadClipboard(Sink& sink, Clock::time_point& start) {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c)) return false;
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (; screen_number > 0; --screen_number) xcb_screen_next(&screens);
  xcb_window_t window = xcb_generate_id(c);
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  xcb_atom_t clipboard = Intern(c, "CLIPBOARD");
  xcb_atom_t utf8 = Intern(c, "UTF8_STRING");
  xcb_atom_t incr = Intern(c, "INCR");
  xcb_atom_t property = Intern(c, "BENCH_PASTE");

  start = Clock::now();
  xcb_convert_selection(c, window, clipboard, utf8, property, XCB_CURRENT_TIME);
  xcb_flush(c);
  auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(WaitFor(c, XCB_SELECTION_NOTIFY));
  bool answered = notify != nullptr && notify->property == property;
  std::free(notify);
  if (!answered) return false;
  xcb_get_property_reply_t* reply = TakeProperty(c, window, property);
  if (reply == nullptr) return false;
  bool by_incr = reply->type == incr;
  bool ok = by_incr || sink.Append(xcb_get_property_value(reply),
                                   static_cast<std::size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  while (ok && by_incr) {
    auto* event = reinterpret_cast<xcb_property_notify_event_t*>(WaitFor(c, XCB_PROPERTY_NOTIFY));
    if (event == nullptr) return false;
    bool fresh = event->atom == property && event->state == XCB_PROPERTY_NEW_VALUE;
    std::free(event);
    if (!fresh) continue;
    reply = TakeProperty(c, window, property);
    if (reply == nullptr) return false;
    std::size_t length = static_cast<std::size_t>(xcb_get_property_value_length(reply));
    ok = sink.Append(xcb_get_property_value(reply), length);
    std::free(reply);
    if (length == 0) break;
  }
  xcb_disconnect(c);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_paste x11|pipe BYTES\n");
    return 2;
  }
  std::string way = argv[1];
  std::size_t expected = std::strtoull(argv[2], nullptr, 10);
  Sink sink(expected);
  Clock::time_point start = Clock::now();
  bool ok = way == "x11" ? ReadClipboard(sink, start) : ReadPipe(sink);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok || sink.Size() != expected) {
    std::fprintf(stderr, "bench_paste: got %zu bytes of %zu\n", sink.Size(), expected);
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}
