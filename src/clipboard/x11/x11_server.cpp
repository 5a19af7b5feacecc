// The background half of the X11 back end, once the start has taken CLIPBOARD: answering
// SelectionRequests.
#include "clipboard/x11/x11_server.h"

#include <poll.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <span>
#include <variant>
#include <vector>

#include "clipboard/back_end.h"
#include "clipboard/posix/deadline.h"
#include "clipboard/posix/server_loop.h"
#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_multiple_pairs.h"
#include "clipboard/x11/x11_property_write.h"
#include "clipboard/x11/x11_ssh_session.h"
#include "clipboard/x11/x11_transfers.h"
#include "clipboard/x11/x11_weston_bridge.h"
#include "clipboard/x11/x11_work_queues.h"

namespace {

using Clock = X11Transfers::Clock;

// Events taken between two rounds of work at most. Each costs little now that a flood's excess
// goes unanswered, so a few thousand take a millisecond or two: a round, and with it the other
// readers' next answers, never waits long behind a flood, and is not spent on a few events.
constexpr int kMostEventsPerRound = 4096;

class Server {
 public:
  explicit Server(const X11Selection& selection)
      : s_(selection),
        transfers_(selection.connection, selection.atoms.incr, selection.text,
                   selection.chunk_size) {}

  void WatchTopLevelWindows();
  void Run();

 private:
  static ServerWatch SessionWatch(X11SessionBound& session);
  template <typename Reply>
  X11Reply<Reply> Await(unsigned sequence, const Deadline& deadline, bool& timed_out);
  void WaitUntilProcessed();
  bool TakeEvents();
  void Handle(xcb_generic_event_t* event);
  void Queue(const xcb_selection_request_event_t& request);
  void Watch(xcb_window_t window);
  void Forget(xcb_window_t window);
  void ServeRound();
  void Serve(const xcb_selection_request_event_t& request);
  bool ConvertMultiple(const xcb_selection_request_event_t& request);
  bool RefuseMissingProperties(std::vector<MultiplePair>& pairs);
  bool Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property);
  void Notify(const xcb_selection_request_event_t& request, xcb_atom_t property);

  const X11Selection& s_;
  X11Transfers transfers_;
  X11WorkQueues work_;
  X11WestonBridge weston_;
  // Requestor windows whose destruction we are told of: each that we queued work for, from
  // then on until it is gone. No more than the windows live clients hold in the X server,
  // each of which costs the X server more than its entry here.
  std::set<xcb_window_t> watched_;
  // Requests past a full queue, refused as the round begins rather than as they come: a
  // requestor gone meanwhile, whose DestroyNotify came behind its requests, is not answered,
  // since its window's number may already be a new client's.
  std::vector<xcb_selection_request_event_t> refusals_;
  bool owner_ = true;
};

// The X server's reply, or null. A slow X server is not a gone one (it may be
// stopped, or busy with a client that grabbed it): one that does not answer
// by the deadline costs only the answer that needed its reply, which libxcb
// throws away if it comes later. A closed connection is what ends the server.
template <typename Reply>
X11Reply<Reply> Server::Await(unsigned sequence, const Deadline& deadline, bool& timed_out) {
  X11Reply<Reply> reply(nullptr, &std::free);
  if (WaitForReplyBefore(s_.connection, sequence, reply, deadline).TimedOut()) {
    xcb_discard_reply(s_.connection, sequence);
    timed_out = true;
  }
  return reply;
}

// The X server may close a connection without reading the requests still
// queued on it, so the last answers (an INCR transfer's closing empty chunk
// among them) are confirmed with a round trip before we exit. The selection
// is gone by then: an X server that stays silent past the bound costs only
// those answers.
void Server::WaitUntilProcessed() {
  bool timed_out = false;
  Await<xcb_get_input_focus_reply_t>(xcb_get_input_focus(s_.connection).sequence,
                                     Deadline::FromNow(), timed_out);
}

// Events are sorted into per-client queues as they come and the queues are
// served one item per client per round, so that a client flooding the server
// delays another's paste by one item of its own at most: a conversion writes
// one property of at most a request's length, a MULTIPLE kMostMultiplePairs
// of them with no more than one per text target holding the text, a chunk one.
void Server::Run() {
  xcb_connection_t* connection = s_.connection;
  bool took_any = false;
  ServerPeer peer{
      .read = [&] { took_any = TakeEvents(); },
      .prepare_sleep =
          [&] {
            // Replies awaited and writes that had to wait bring events along into
            // libxcb's queue, where poll cannot see them.
            if (auto event = X11Reply<xcb_generic_event_t>(xcb_poll_for_queued_event(connection),
                                                           &std::free)) {
              Handle(event.get());
              return kPeerQueued;
            }
            return xcb_get_file_descriptor(connection);
          },
  };
  std::vector<ServerWatch> watches{{
      .milliseconds_left = [&] { return transfers_.MillisecondsUntilNextExpiry(Clock::now()); },
  }};
  if (X11SessionBound* session = s_.session) watches.push_back(SessionWatch(*session));
  RunServerLoop(peer, watches, [&] {
    // The ssh session is over: what is under way is finished, nothing new begun.
    if (s_.session != nullptr && s_.session->Over(Clock::now())) owner_ = false;
    if (xcb_connection_has_error(connection)) return ServerTurn::kDone;
    if (!work_.Empty()) ServeRound();
    transfers_.DropIdle(Clock::now());
    if (!owner_ && transfers_.Empty() && work_.Empty()) {
      WaitUntilProcessed();
      return ServerTurn::kDone;
    }
    xcb_flush(connection);
    return took_any || !work_.Empty() ? ServerTurn::kBusy : ServerTurn::kIdle;
  });
}

// The leader's exit, while the session still bounds the server, and the manager's time after it.
ServerWatch Server::SessionWatch(X11SessionBound& session) {
  return {
      .add =
          [&session](std::vector<pollfd>& entries) {
            if (session.Descriptor() >= 0) entries.push_back({session.Descriptor(), POLLIN, 0});
          },
      .ready =
          [&session](std::span<const pollfd> entries) {
            if (!entries.empty() && entries[0].revents != 0) session.LeaderExited(Clock::now());
          },
      .milliseconds_left = [&session] { return session.MillisecondsLeft(Clock::now()); },
  };
}

// Taking an event costs little (a request queued, refused or passed over), so
// all that has come are taken before the next round: a reader's request is
// not left waiting behind a flood's in the socket. Only so many, though,
// that a flood faster than we take it cannot keep the rounds from coming.
bool Server::TakeEvents() {
  int taken = 0;
  for (; taken < kMostEventsPerRound; ++taken) {
    auto event = X11Reply<xcb_generic_event_t>(xcb_poll_for_event(s_.connection), &std::free);
    if (!event) break;
    Handle(event.get());
  }
  return taken > 0;
}

void Server::Handle(xcb_generic_event_t* event) {
  switch (event->response_type & 0x7f) {
    case 0: {
      // Requests to a requestor's window fail once it is gone: only its own
      // work ends. Any other error concerns one requestor's doings too, and
      // ends nothing.
      auto* error = reinterpret_cast<xcb_generic_error_t*>(event);
      if (error->error_code == XCB_WINDOW) Forget(error->resource_id);
      break;
    }
    case XCB_SELECTION_REQUEST:
      Queue(*reinterpret_cast<xcb_selection_request_event_t*>(event));
      break;
    case XCB_SELECTION_CLEAR:
      // Only the X server's own: any client may send one (SendEvent sets the top bit).
      if ((event->response_type & 0x80) == 0 &&
          reinterpret_cast<xcb_selection_clear_event_t*>(event)->selection == s_.atoms.clipboard) {
        owner_ = false;
      }
      break;
    case XCB_SELECTION_NOTIFY:
      if (s_.session != nullptr) s_.session->Handle(*event, Clock::now());
      break;
    case XCB_PROPERTY_NOTIFY: {
      auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event);
      // Only a transfer's own property asks for a chunk: the client's other
      // deletions on the same window take no place in its queue. A client
      // that deletes faster than we write has its transfer idle out.
      if (notify->state == XCB_PROPERTY_DELETE && transfers_.Has(notify->window, notify->atom)) {
        work_.PushChunkRequest(X11ClientOf(s_.connection, notify->window), *notify,
                               kMostTransfersPerClient);
      }
      break;
    }
    case XCB_DESTROY_NOTIFY:
      // Its client may be gone too, and the X server may give its number to
      // a new client: the old client's work must not count against the new.
      // Only the X server's own: a client could send one to drop another's.
      if ((event->response_type & 0x80) == 0) {
        Forget(reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window);
      }
      break;
    default:
      break;
  }
}

// Whether a request is ours is decided as it comes, so that one queued before
// we lost the selection is still answered with the text.
void Server::Queue(const xcb_selection_request_event_t& request) {
  // A request stamped before we took the selection was meant for its
  // previous owner. Server time wraps around after 49 days, hence the
  // difference rather than a plain comparison.
  bool in_time =
      request.time == XCB_CURRENT_TIME || static_cast<int32_t>(request.time - s_.acquired) >= 0;
  bool ours =
      owner_ && in_time && request.selection == s_.atoms.clipboard && request.owner == s_.window;
  switch (work_.PushRequest(X11ClientOf(s_.connection, request.requestor), {request, ours})) {
    case X11Queued::kQueued:
      Watch(request.requestor);
      break;
    case X11Queued::kRefuse:
      refusals_.push_back(request);
      break;
    case X11Queued::kIgnore:
      break;
  }
}

// The X server destroys a client's windows as it disconnects, before it gives the client's
// base to a new one, so the DestroyNotify of each window we queued work for comes ahead of
// any request of that new client: the old client's queue is gone by then. One request per
// window, no round trip; a window already gone answers with BadWindow, which forgets it too.
// The INCR transfers watch their windows' property changes as well: the event mask is one
// per client and window, and this one must not replace theirs. Our own window outlives us.
//
// A client can be gone before the X server has taken this request, while a round of ours
// held us from reading its requests, and a new client can have made a window of the same
// number by then, which this watches instead; the old window's end is known from the screen's
// (WatchTopLevelWindows) when it was a top-level one: a paste client's own window, or its
// frame's child under a window manager that reparents, which this does not cover.
void Server::Watch(xcb_window_t window) {
  if (window == s_.window || !watched_.insert(window).second) return;
  uint32_t mask[] = {XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  if (transfers_.HasWindow(window)) mask[0] |= XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_change_window_attributes(s_.connection, window, XCB_CW_EVENT_MASK, mask);
}

// Every top-level window's DestroyNotify, from the start, whenever we read its client's
// requests: one request per screen. The screens' other changes come with it, a window moved
// or mapped, and cost an event each.
void Server::WatchTopLevelWindows() {
  const uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  for (auto screens = xcb_setup_roots_iterator(xcb_get_setup(s_.connection)); screens.rem > 0;
       xcb_screen_next(&screens)) {
    xcb_change_window_attributes(s_.connection, screens.data->root, XCB_CW_EVENT_MASK, mask);
  }
}

void Server::Forget(xcb_window_t window) {
  std::erase_if(refusals_, [window](const auto& request) { return request.requestor == window; });
  watched_.erase(window);
  transfers_.DropWindow(window);
  work_.DropWindow(X11ClientOf(s_.connection, window), window);
}

void Server::ServeRound() {
  for (const xcb_selection_request_event_t& request : refusals_) Notify(request, XCB_NONE);
  refusals_.clear();
  for (const X11Work& work : work_.TakeRound()) {
    if (auto* request = std::get_if<X11Request>(&work)) {
      if (request->ours) {
        Serve(request->event);
      } else {
        Notify(request->event, XCB_NONE);
      }
    } else {
      auto& notify = std::get<xcb_property_notify_event_t>(work);
      transfers_.Continue(notify.window, notify.atom, Clock::now());
    }
  }
}

void Server::Serve(const xcb_selection_request_event_t& request) {
  if (request.target == s_.atoms.multiple) {
    return Notify(request, ConvertMultiple(request) ? request.property : XCB_NONE);
  }
  // Obsolete clients name no property: the target's name serves as one.
  xcb_atom_t property = request.property != XCB_NONE ? request.property : request.target;
  Notify(request, Convert(request.requestor, request.target, property) ? property : XCB_NONE);
}

bool Server::ConvertMultiple(const xcb_selection_request_event_t& request) {
  if (request.property == XCB_NONE) return false;
  auto cookie = xcb_get_property(s_.connection, 0, request.requestor, request.property,
                                 XCB_GET_PROPERTY_TYPE_ANY, 0, kMultipleWordsToRead);
  bool timed_out = false;
  auto reply = Await<xcb_get_property_reply_t>(cookie.sequence, Deadline::FromNow(), timed_out);
  if (!reply || reply->format != 32) return false;
  std::span<const uint32_t> words(static_cast<const uint32_t*>(xcb_get_property_value(reply.get())),
                                  xcb_get_property_value_length(reply.get()) / 4);
  auto pairs = ParseMultiplePairs(words, reply->bytes_after, request.property, s_.atoms.multiple);
  if (!pairs) return false;
  if (!RefuseMissingProperties(*pairs)) return false;
  // Each text pair costs the whole text, up to a request's length: once per
  // text type we offer is all a client can want, and bounds the request.
  std::size_t texts_left = X11TextTargets(s_.atoms, s_.encoding).size;
  bool refused_any = false;
  for (MultiplePair& pair : *pairs) {
    if (!pair.refused && IsX11TextTarget(s_.atoms, s_.encoding, pair.target)) {
      pair.refused = texts_left == 0;
      texts_left -= texts_left > 0;
    }
    pair.refused = pair.refused || !Convert(request.requestor, pair.target, pair.property);
    refused_any = refused_any || pair.refused;
  }
  if (!refused_any) return true;
  // The requestor learns which conversions failed from the pairs written back.
  std::vector<uint32_t> written_back;
  for (const MultiplePair& pair : *pairs) {
    written_back.push_back(pair.target);
    written_back.push_back(pair.refused ? XCB_NONE : pair.property);
  }
  return WriteX11Property(s_.connection, request.requestor, request.property, reply->type, 32,
                          written_back.size(), written_back.data());
}

// A write to an atom that does not exist fails with BadAtom, after we have
// already reported it converted. All questions go out before the first
// answer is awaited: one round trip for the whole list, under one bound.
// False when the X server did not answer them all in time: the whole
// MULTIPLE is then refused, the remaining answers thrown away as they come.
bool Server::RefuseMissingProperties(std::vector<MultiplePair>& pairs) {
  std::vector<xcb_get_atom_name_cookie_t> cookies;
  for (const MultiplePair& pair : pairs) {
    cookies.push_back(pair.refused ? xcb_get_atom_name_cookie_t{}
                                   : xcb_get_atom_name(s_.connection, pair.property));
  }
  const Deadline deadline = Deadline::FromNow();
  bool timed_out = false;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    if (pairs[i].refused) continue;
    if (timed_out) {
      xcb_discard_reply(s_.connection, cookies[i].sequence);
    } else if (!Await<xcb_get_atom_name_reply_t>(cookies[i].sequence, deadline, timed_out)) {
      pairs[i].refused = true;
    }
  }
  return !timed_out;
}

bool Server::Convert(xcb_window_t requestor, xcb_atom_t target, xcb_atom_t property) {
  const X11Atoms& a = s_.atoms;
  if (target == a.targets) {
    std::vector<xcb_atom_t> targets = {a.targets, a.timestamp, a.multiple};
    for (xcb_atom_t text_target : X11TextTargets(a, s_.encoding)) targets.push_back(text_target);
    return WriteX11Property(s_.connection, requestor, property, XCB_ATOM_ATOM, 32, targets.size(),
                            targets.data());
  }
  if (target == a.timestamp) {
    return WriteX11Property(s_.connection, requestor, property, XCB_ATOM_INTEGER, 32, 1,
                            &s_.acquired);
  }
  if (!IsX11TextTarget(a, s_.encoding, target)) return false;
  // TEXT asks the owner to pick an encoding; the bytes are never converted, so
  // it gets the type that says what they are: UTF8_STRING as the modern
  // clients get it, or STRING for bytes that are not UTF-8.
  xcb_atom_t type = target != a.text                     ? target
                    : s_.encoding == TextEncoding::kUtf8 ? a.utf8_string
                                                         : a.string;
  if (s_.text.size() > s_.chunk_size) {
    // A text longer than one request allows goes by INCR even there.
    if (weston_.Owns(s_.connection, a, requestor) &&
        WriteX11Property(s_.connection, requestor, property, type, 8, s_.text.size(),
                         s_.text.data())) {
      return true;
    }
    return transfers_.Start(requestor, property, type, Clock::now());
  }
  return WriteX11Property(s_.connection, requestor, property, type, 8, s_.text.size(),
                          s_.text.data());
}

void Server::Notify(const xcb_selection_request_event_t& request, xcb_atom_t property) {
  SendX11SelectionNotify(s_.connection, request, property);
}

}  // namespace

void ServeX11Selection(const X11Selection& selection) {
  Server server(selection);
  server.WatchTopLevelWindows();
  server.Run();
}
