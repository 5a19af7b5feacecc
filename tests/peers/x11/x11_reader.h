// A paste client of our own on libxcb, for what Tk cannot show: exact types,
// MULTIPLE (odd lists too), stale requests, and requestors that vanish mid-transfer.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct X11Answer {
  std::string type;   // the atom name of the property's type
  int format = 0;     // 8, 16 or 32
  std::string bytes;  // the property's value, INCR pieces joined
  bool incr = false;  // whether it came by INCR
};

class X11Reader {
 public:
  explicit X11Reader(const std::string& display);
  ~X11Reader();
  X11Reader(const X11Reader&) = delete;
  X11Reader& operator=(const X11Reader&) = delete;

  xcb_connection_t* Connection() const { return connection_; }
  xcb_window_t Window() const { return window_; }
  xcb_atom_t Atom(const std::string& name);
  std::string AtomName(xcb_atom_t atom);

  // Asks CLIPBOARD's owner for `target` on `property` (empty: none, as an
  // obsolete client would), following INCR. Nothing when it refuses or when
  // an answer or an INCR chunk does not come within the time limit.
  std::optional<X11Answer> Convert(const std::string& target,
                                   const std::string& property = "CLIPIN_READ",
                                   xcb_timestamp_t time = XCB_CURRENT_TIME);

  // Convert in two halves: the request sent, and its answer read later, so that the
  // owner can be kept from answering in between. Answers for other targets or properties
  // are passed over, as paste clients do: a window whose number a gone client's had may get
  // the answers to that client's requests.
  void Ask(const std::string& target, const std::string& property = "CLIPIN_READ");
  std::optional<X11Answer> ReadAnswer();

  // Touches room for the next answer of up to `bytes` before it is asked for, so
  // that reading it measures the transfer alone, not our own page faults.
  void PrepareFor(std::size_t bytes);

  // The longest an answer, or an INCR chunk, may take; 10 s unless set.
  void SetAnswerLimit(std::chrono::milliseconds limit) { answer_limit_ = limit; }

  // MULTIPLE with (target, property) pairs; the pairs as the owner wrote them
  // back, and each property's answer.
  struct MultipleAnswer {
    bool refused = false;  // the owner answered None, for the whole list
    std::vector<std::pair<std::string, xcb_atom_t>> pairs;
    std::vector<std::optional<X11Answer>> answers;
  };
  std::optional<MultipleAnswer> ConvertMultiple(const std::vector<std::string>& targets);

  // MULTIPLE with `words` as the list, whatever they hold, on CLIPIN_MULTIPLE:
  // written in as many pieces as the request limit needs, then asked for
  // without waiting.
  void AskMultiple(const std::vector<xcb_atom_t>& words);
  // The answer to AskMultiple; nothing when none comes within the time limit.
  std::optional<MultipleAnswer> ReadMultipleAnswer();

  // Starts a conversion whose INCR transfer this reader will never finish:
  // returns once the first chunk has arrived, so that the test can destroy the
  // window or stall.
  bool StartIncrAndStop(const std::string& target);

  // Reads the rest of the transfer StartIncrAndStop left, the first chunk
  // included.
  std::optional<std::string> ResumeStalledIncr();

  // The server's current time, taken from a change on our own window.
  xcb_timestamp_t ServerTime();

 private:
  using Clock = std::chrono::steady_clock;
  using PropertyReply = std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)>;
  PropertyReply ReadAndDelete(xcb_atom_t property);
  static void Append(xcb_get_property_reply_t* reply, X11Answer& answer);
  bool ReadIncrChunks(xcb_atom_t property, Clock::time_point deadline, X11Answer& answer);
  xcb_generic_event_t* WaitForEvent(Clock::time_point deadline);
  std::optional<xcb_atom_t> RequestAndWait(xcb_atom_t target, xcb_atom_t property,
                                           xcb_timestamp_t time);
  // The property of the next SelectionNotify; with `target` and `property` not XCB_NONE, of
  // the next for that target naming that property or none.
  std::optional<xcb_atom_t> WaitForAnswer(xcb_atom_t target, xcb_atom_t property);
  std::optional<X11Answer> ReadProperty(xcb_atom_t property, Clock::time_point deadline);

  xcb_connection_t* connection_;
  xcb_window_t window_;
  std::chrono::milliseconds answer_limit_ = std::chrono::seconds(10);
  std::string prepared_;
  std::pair<xcb_atom_t, xcb_atom_t> asked_{XCB_NONE, XCB_NONE};  // target, property
};
