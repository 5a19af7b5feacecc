// The test paste client: ConvertSelection, then the property, INCR followed.
#include "peers/x11/x11_reader.h"

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

}  // namespace

X11Reader::X11Reader(const std::string& display) {
  int screen_number = 0;
  connection_ = xcb_connect(display.c_str(), &screen_number);
  if (xcb_connection_has_error(connection_))
    throw std::runtime_error("cannot connect to " + display);
  auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (; screen_number > 0; --screen_number) xcb_screen_next(&screens);
  window_ = xcb_generate_id(connection_);
  const uint32_t mask[] = {XCB_EVENT_MASK_PROPERTY_CHANGE};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screens.data->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, mask);
  xcb_flush(connection_);
}

X11Reader::~X11Reader() { xcb_disconnect(connection_); }

xcb_atom_t X11Reader::Atom(const std::string& name) {
  auto cookie = xcb_intern_atom(connection_, 0, static_cast<uint16_t>(name.size()), name.c_str());
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(connection_, cookie, nullptr),
                                       &std::free);
  return reply ? reply->atom : XCB_NONE;
}

std::string X11Reader::AtomName(xcb_atom_t atom) {
  Reply<xcb_get_atom_name_reply_t> reply(
      xcb_get_atom_name_reply(connection_, xcb_get_atom_name(connection_, atom), nullptr),
      &std::free);
  if (!reply) return "";
  return std::string(xcb_get_atom_name_name(reply.get()),
                     xcb_get_atom_name_name_length(reply.get()));
}

xcb_generic_event_t* X11Reader::WaitForEvent(Clock::time_point deadline) {
  pollfd socket{xcb_get_file_descriptor(connection_), POLLIN, 0};
  for (;;) {
    if (auto* event = xcb_poll_for_event(connection_)) return event;
    if (xcb_connection_has_error(connection_)) return nullptr;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || poll(&socket, 1, static_cast<int>(left)) == 0) return nullptr;
  }
}

std::optional<xcb_atom_t> X11Reader::RequestAndWait(xcb_atom_t target, xcb_atom_t property,
                                                    xcb_timestamp_t time) {
  xcb_convert_selection(connection_, window_, Atom("CLIPBOARD"), target, property, time);
  xcb_flush(connection_);
  return WaitForAnswer(XCB_NONE, XCB_NONE);
}

std::optional<xcb_atom_t> X11Reader::WaitForAnswer(xcb_atom_t target, xcb_atom_t property) {
  auto deadline = Clock::now() + answer_limit_;
  while (auto event = Reply<xcb_generic_event_t>(WaitForEvent(deadline), &std::free)) {
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event.get());
    if (target != XCB_NONE && notify->target != target) continue;
    if (property != XCB_NONE && notify->property != XCB_NONE && notify->property != property) {
      continue;
    }
    return notify->property;
  }
  return std::nullopt;
}

X11Reader::PropertyReply X11Reader::ReadAndDelete(xcb_atom_t property) {
  auto cookie =
      xcb_get_property(connection_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 0x1fffffff);
  return PropertyReply(xcb_get_property_reply(connection_, cookie, nullptr), &std::free);
}

void X11Reader::Append(xcb_get_property_reply_t* reply, X11Answer& answer) {
  // The value's length in bytes, whatever the format.
  answer.bytes.append(static_cast<const char*>(xcb_get_property_value(reply)),
                      static_cast<std::size_t>(xcb_get_property_value_length(reply)));
}

std::optional<X11Answer> X11Reader::ReadProperty(xcb_atom_t property, Clock::time_point deadline) {
  auto first = ReadAndDelete(property);
  if (!first) return std::nullopt;
  X11Answer answer;
  answer.bytes = std::move(prepared_);
  answer.bytes.clear();
  prepared_ = std::string();
  answer.type = AtomName(first->type);
  answer.format = first->format;

  if (answer.type != "INCR") {
    Append(first.get(), answer);
    return answer;
  }
  answer.incr = true;
  answer.type.clear();
  if (!ReadIncrChunks(property, deadline, answer)) return std::nullopt;
  return answer;
}

bool X11Reader::ReadIncrChunks(xcb_atom_t property, Clock::time_point deadline, X11Answer& answer) {
  while (auto event = Reply<xcb_generic_event_t>(WaitForEvent(deadline), &std::free)) {
    if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) continue;
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    if (notify->atom != property || notify->state != XCB_PROPERTY_NEW_VALUE) continue;
    auto chunk = ReadAndDelete(property);
    if (!chunk) return false;
    if (answer.type.empty()) {
      answer.type = AtomName(chunk->type);
      answer.format = chunk->format;
    }
    if (xcb_get_property_value_length(chunk.get()) == 0) return true;
    Append(chunk.get(), answer);
    // The limit is on each chunk, so that many readers sharing one server can take their time.
    deadline = Clock::now() + answer_limit_;
  }
  return false;
}

void X11Reader::PrepareFor(std::size_t bytes) {
  // Filling writes every page; clearing keeps them.
  prepared_.assign(bytes, 'x');
  prepared_.clear();
}

std::optional<X11Answer> X11Reader::Convert(const std::string& target, const std::string& property,
                                            xcb_timestamp_t time) {
  std::optional<xcb_atom_t> answered =
      RequestAndWait(Atom(target), property.empty() ? XCB_NONE : Atom(property), time);
  if (!answered || *answered == XCB_NONE) return std::nullopt;
  return ReadProperty(*answered, Clock::now() + answer_limit_);
}

void X11Reader::Ask(const std::string& target, const std::string& property) {
  asked_ = {Atom(target), Atom(property)};
  xcb_convert_selection(connection_, window_, Atom("CLIPBOARD"), asked_.first, asked_.second,
                        XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

std::optional<X11Answer> X11Reader::ReadAnswer() {
  std::optional<xcb_atom_t> answered = WaitForAnswer(asked_.first, asked_.second);
  if (!answered || *answered == XCB_NONE) return std::nullopt;
  return ReadProperty(*answered, Clock::now() + answer_limit_);
}

std::optional<X11Reader::MultipleAnswer> X11Reader::ConvertMultiple(
    const std::vector<std::string>& targets) {
  std::vector<xcb_atom_t> pairs;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    pairs.push_back(Atom(targets[i]));
    pairs.push_back(Atom("CLIPIN_PART_" + std::to_string(i)));
  }
  AskMultiple(pairs);
  std::optional<MultipleAnswer> answer = ReadMultipleAnswer();
  if (!answer || answer->refused) return std::nullopt;
  return answer;
}

void X11Reader::AskMultiple(const std::vector<xcb_atom_t>& words) {
  xcb_atom_t list = Atom("CLIPIN_MULTIPLE");
  xcb_atom_t type = Atom("ATOM_PAIR");
  // The longest request without BIG-REQUESTS, less ChangeProperty's own
  // part, in words: any X server takes that.
  const std::size_t piece = xcb_get_setup(connection_)->maximum_request_length - 6;
  xcb_delete_property(connection_, window_, list);
  for (std::size_t at = 0; at < words.size(); at += piece) {
    auto count = static_cast<uint32_t>(std::min(piece, words.size() - at));
    xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, list, type, 32, count,
                        words.data() + at);
  }
  xcb_convert_selection(connection_, window_, Atom("CLIPBOARD"), Atom("MULTIPLE"), list,
                        XCB_CURRENT_TIME);
  xcb_flush(connection_);
}

std::optional<X11Reader::MultipleAnswer> X11Reader::ReadMultipleAnswer() {
  xcb_atom_t list = Atom("CLIPIN_MULTIPLE");
  auto deadline = Clock::now() + answer_limit_;
  std::optional<xcb_atom_t> answered;
  while (auto event = Reply<xcb_generic_event_t>(WaitForEvent(deadline), &std::free)) {
    if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY) continue;
    answered = reinterpret_cast<xcb_selection_notify_event_t*>(event.get())->property;
    break;
  }
  if (!answered) return std::nullopt;
  MultipleAnswer result;
  result.refused = *answered != list;
  if (result.refused) return result;
  std::optional<X11Answer> written_back = ReadProperty(list, Clock::now() + answer_limit_);
  if (!written_back) return std::nullopt;
  std::vector<xcb_atom_t> atoms(written_back->bytes.size() / 4);
  std::memcpy(atoms.data(), written_back->bytes.data(), atoms.size() * 4);
  for (std::size_t i = 0; i + 1 < atoms.size(); i += 2) {
    result.pairs.emplace_back(AtomName(atoms[i]), atoms[i + 1]);
    result.answers.push_back(atoms[i + 1] == XCB_NONE
                                 ? std::nullopt
                                 : ReadProperty(atoms[i + 1], Clock::now() + answer_limit_));
  }
  return result;
}

bool X11Reader::StartIncrAndStop(const std::string& target) {
  xcb_atom_t property = Atom("CLIPIN_STALLED");
  std::optional<xcb_atom_t> answered = RequestAndWait(Atom(target), property, XCB_CURRENT_TIME);
  if (!answered || *answered != property) return false;
  auto cookie =
      xcb_get_property(connection_, 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1);
  Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(connection_, cookie, nullptr),
                                        &std::free);
  if (!reply || reply->type != Atom("INCR")) return false;
  auto deadline = Clock::now() + answer_limit_;
  while (auto event = Reply<xcb_generic_event_t>(WaitForEvent(deadline), &std::free)) {
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->atom == property &&
        notify->state == XCB_PROPERTY_NEW_VALUE) {
      return true;
    }
  }
  return false;
}

std::optional<std::string> X11Reader::ResumeStalledIncr() {
  xcb_atom_t property = Atom("CLIPIN_STALLED");
  auto chunk = ReadAndDelete(property);
  if (!chunk) return std::nullopt;
  X11Answer answer;
  Append(chunk.get(), answer);
  if (!ReadIncrChunks(property, Clock::now() + answer_limit_, answer)) return std::nullopt;
  return answer.bytes;
}

xcb_timestamp_t X11Reader::ServerTime() {
  xcb_atom_t property = Atom("CLIPIN_TIME");
  xcb_change_property(connection_, XCB_PROP_MODE_APPEND, window_, property, XCB_ATOM_STRING, 8, 0,
                      "");
  xcb_flush(connection_);
  auto deadline = Clock::now() + answer_limit_;
  while (auto event = Reply<xcb_generic_event_t>(WaitForEvent(deadline), &std::free)) {
    auto* notify = reinterpret_cast<xcb_property_notify_event_t*>(event.get());
    if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY && notify->atom == property) {
      return notify->time;
    }
  }
  return XCB_CURRENT_TIME;
}
