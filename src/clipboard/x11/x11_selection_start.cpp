// The X11 server's start: the atoms and the server's time, then CLIPBOARD taken and confirmed.
#include "clipboard/x11/x11_selection_start.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "clipboard/back_end.h"
#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_property_write.h"

namespace {

// Takes that the X server may ignore in a row, each for a later owner that came while we
// asked: with many copies at once, a few rounds settle who is last.
constexpr int kMostTakes = 8;

// A selection taken at CurrentTime cannot be told apart from a later owner's,
// so the time comes from the server: the PropertyNotify of a change we make
// on our own window carries it. Asking and waiting are apart, so that other
// requests share the round trip.
void AskServerTime(xcb_connection_t* connection, xcb_window_t window) {
  static const char kName[] = "clipin";
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                      8, sizeof kName - 1, kName);
}

WaitResult WaitForServerTime(xcb_connection_t* connection, xcb_window_t window,
                             xcb_timestamp_t& time, const Deadline& deadline) {
  return WaitForEventBefore(
      connection,
      [&](const xcb_generic_event_t& event) {
        if ((event.response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto& notify = reinterpret_cast<const xcb_property_notify_event_t&>(event);
        if (notify.window != window || notify.atom != XCB_ATOM_WM_NAME) return false;
        time = notify.time;
        return true;
      },
      deadline);
}

// Every reply is a wait of its own: an X server that answers each within the bound, however
// slowly, is waited for.
WaitResult AwaitAtoms(xcb_connection_t* connection, const X11StartRequests& asked, X11Atoms& named,
                      const StartLink& link) {
  for (std::size_t i = 0; i < asked.atoms.size(); ++i) {
    X11Reply<xcb_intern_atom_reply_t> reply(nullptr, &std::free);
    WaitResult wait =
        WaitForReplyBefore(connection, asked.atoms[i].sequence, reply, link.NextWait());
    if (!wait.Done()) return wait;
    named.*kX11AtomNames[i].member = reply->atom;
  }
  return kWaitDone;
}

// A paste asked of us while we were not the owner gets a refusal, rather than no answer.
void Refuse(xcb_connection_t* connection, const xcb_selection_request_event_t& request) {
  SendX11SelectionNotify(connection, request, XCB_NONE);
}

enum class Take { kOwner, kReplaced, kIgnored, kRefused };

// What became of our SetSelectionOwner, once the X server has answered GetSelectionOwner
// after it: events come before the reply that follows them, so a SelectionClear for our
// window, from the X server itself (not sent by a client), is already queued when we were
// replaced. The events read to find it are of no further use to a server that is not the
// owner.
Take JudgeTake(xcb_connection_t* connection, const X11Selection& selection, xcb_window_t owner,
               unsigned set_sequence) {
  if (owner == selection.window) return Take::kOwner;
  Take take = Take::kIgnored;
  while (auto event =
             X11Reply<xcb_generic_event_t>(xcb_poll_for_queued_event(connection), &std::free)) {
    switch (event->response_type) {
      case 0:
        if (event->full_sequence == set_sequence) take = Take::kRefused;
        break;
      case XCB_SELECTION_CLEAR: {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(event.get());
        if (clear->owner == selection.window && clear->selection == selection.atoms.clipboard) {
          take = Take::kReplaced;
        }
        break;
      }
      case XCB_SELECTION_REQUEST:
      case XCB_SELECTION_REQUEST | 0x80:
        Refuse(connection, *reinterpret_cast<xcb_selection_request_event_t*>(event.get()));
        break;
      default:
        break;
    }
  }
  return take;
}

std::string LostOrSilent(WaitResult wait, const std::string& peer) {
  if (wait.TimedOut()) return DidNotAnswer(peer);
  return "lost the connection to the X server";
}

}  // namespace

X11StartRequests SendX11StartRequests(xcb_connection_t* connection, xcb_window_t window) {
  AskServerTime(connection, window);
  X11StartRequests asked;
  for (std::size_t i = 0; i < asked.atoms.size(); ++i) {
    const char* name = kX11AtomNames[i].name;
    asked.atoms[i] = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
  }
  xcb_flush(connection);
  return asked;
}

// Setting the owner succeeds silently even when the server ignores it, so the ownership is
// read back.
Outcome StartX11Selection(X11Selection& selection, const X11StartRequests& asked,
                          const std::string& peer, const StartLink& link) {
  xcb_connection_t* connection = selection.connection;
  // The time's event comes before the atoms' replies, which are read first and leave it
  // queued: one round trip for both.
  WaitResult wait = AwaitAtoms(connection, asked, selection.atoms, link);
  if (wait.Done()) {
    wait = WaitForServerTime(connection, selection.window, selection.acquired, link.NextWait());
  }
  if (!wait.Done()) return CannotOpenClipboard(LostOrSilent(wait, peer));
  for (int take = 1;; ++take) {
    // A foreground that has gone (killed, or ended by Ctrl-C) has told its caller nothing:
    // nothing may change now. Once the request is out, it races the foreground's end.
    if (!link.CallerWaits()) return CannotOpenClipboard("clipin ended before the server started");
    auto set = xcb_set_selection_owner(connection, selection.window, selection.atoms.clipboard,
                                       selection.acquired);
    auto cookie = xcb_get_selection_owner(connection, selection.atoms.clipboard);
    X11Reply<xcb_get_selection_owner_reply_t> reply(nullptr, &std::free);
    wait = WaitForReplyBefore(connection, cookie.sequence, reply, link.NextWait());
    if (!wait.Done()) return CannotOpenClipboard(LostOrSilent(wait, peer));
    switch (JudgeTake(connection, selection, reply->owner, set.sequence)) {
      case Take::kOwner:
        return std::nullopt;
      case Take::kReplaced:
        selection.replaced_while_starting = true;
        return std::nullopt;
      case Take::kRefused:
        return CannotOpenClipboard("the X server refused clipin the CLIPBOARD");
      case Take::kIgnored:
        break;
    }
    if (take == kMostTakes) {
      return CannotOpenClipboard("the X server did not make clipin the CLIPBOARD owner");
    }
    AskServerTime(connection, selection.window);
    wait = WaitForServerTime(connection, selection.window, selection.acquired, link.NextWait());
    if (!wait.Done()) return CannotOpenClipboard(LostOrSilent(wait, peer));
  }
}
