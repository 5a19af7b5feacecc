// The X11 start-up floor: the least an owner of CLIPBOARD must do before it may return. It reads
// its input, connects, makes a window, gets a server time from a property change, takes
// CLIPBOARD, confirms it with GetSelectionOwner, and forks a child that answers pastes until
// another client takes the selection. No bounds, no checks beyond that: what clipin's own
// start is measured against.
#include <fcntl.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

void Serve(xcb_connection_t* c, xcb_atom_t utf8, xcb_atom_t targets, const std::string& text) {
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    std::uint8_t type = event->response_type & 0x7f;
    if (type == XCB_SELECTION_CLEAR) std::exit(0);
    if (type == XCB_SELECTION_REQUEST) {
      auto* request = reinterpret_cast<xcb_selection_request_event_t*>(event);
      xcb_atom_t property = request->property == XCB_NONE ? request->target : request->property;
      if (request->target == targets) {
        xcb_atom_t list[] = {targets, utf8};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, XCB_ATOM_ATOM,
                            32, 2, list);
      } else if (request->target == utf8) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, request->requestor, property, utf8, 8,
                            text.size(), text.data());
      } else {
        property = XCB_NONE;
      }
      xcb_selection_notify_event_t notify{};
      notify.response_type = XCB_SELECTION_NOTIFY;
      notify.time = request->time;
      notify.requestor = request->requestor;
      notify.selection = request->selection;
      notify.target = request->target;
      notify.property = property;
      xcb_send_event(c, 0, request->requestor, 0, reinterpret_cast<const char*>(&notify));
      xcb_flush(c);
    }
    std::free(event);
  }
  std::exit(0);
}

}  // namespace

int main() {
  std::string text;
  char chunk[65536];
  for (ssize_t n; (n = read(STDIN_FILENO, chunk, sizeof chunk)) > 0;) text.append(chunk, n);

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, 0, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
  xcb_intern_atom_cookie_t cookies[3] = {xcb_intern_atom(c, 0, 9, "CLIPBOARD"),
                                         xcb_intern_atom(c, 0, 11, "UTF8_STRING"),
                                         xcb_intern_atom(c, 0, 7, "TARGETS")};
  xcb_atom_t atoms[3];
  for (int i = 0; i < 3; ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    if (reply == nullptr) return 1;
    atoms[i] = reply->atom;
    std::free(reply);
  }
  // The server's time, from an empty append to a property of our own window.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 0, "");
  xcb_flush(c);
  xcb_timestamp_t time = 0;
  while (xcb_generic_event_t* event = xcb_wait_for_event(c)) {
    bool found = (event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY;
    if (found) time = reinterpret_cast<xcb_property_notify_event_t*>(event)->time;
    std::free(event);
    if (found) break;
  }
  xcb_set_selection_owner(c, window, atoms[0], time);
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atoms[0]), nullptr);
  if (owner == nullptr || owner->owner != window) return 1;
  std::free(owner);
  pid_t child = fork();
  if (child < 0) return 1;
  if (child == 0) {
    setsid();
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    Serve(c, atoms[1], atoms[2], text);
  }
  return 0;
}
