// Running a server in the background, detached from the caller, with the text it serves kept
// private there.
#pragma once

#include <functional>
#include <string_view>

#include "clipboard/posix/deadline.h"
#include "common/failure.h"

// What a server's start step may ask of the caller that waits for its outcome.
class StartLink {
 public:
  explicit StartLink(int report) : report_(report), last_word_(Deadline::Clock::now()) {}

  // Whether the caller still waits: false once it has gone (killed, or ended by Ctrl-C), and
  // then the start must change nothing and fail.
  bool CallerWaits() const;
  // Tells the caller that the peer has answered, so that the caller's wait and the server's
  // guard against a stuck start begin anew: each of the start's waits on its peer is bounded
  // on its own, however many it makes. Within kQuietProgress of the start or of the last
  // word, nothing is said: both bounds have all but their whole length left, and a word
  // would only wake the caller.
  void Progress() const;

 private:
  int report_;
  mutable Deadline::Clock::time_point last_word_;
};

// Less than the margins by which the caller's wait and the server's guard outlast a wait on
// the peer, which they thus still outlast.
inline constexpr std::chrono::milliseconds kQuietProgress{100};

// The server's first step, whose outcome the caller waits for.
using StartServer = std::function<Outcome(const StartLink& link)>;

// Runs a server in a grandchild process in a session of its own, with
// standard input, output and error on /dev/null (a start that cannot open it
// fails, with the caller's streams already let go), every other descriptor but
// `kept_descriptor` closed, the working directory at "/", and SIGHUP ignored
// (SIGPIPE is, for the whole process, from the entry on). The entry has also
// made sure that `kept_descriptor` is none of 0 to 2, where the server puts
// /dev/null. It is reparented at once, so it never becomes our zombie
// and never holds up a caller that reads our output to its end.
//
// `text`, the server's copy of the text, is made private before `start` runs
// (the process undumpable, the pages out of core dumps and read-only), and
// locked in memory before `serve` does: no back end needs to see to either.
//
// The grandchild first runs `start` (take the clipboard), and this waits for
// its outcome: on success the grandchild goes on with `serve`; on failure,
// which this returns (as "cannot open the clipboard" with start's reason), it
// ends. Whatever `start` changes is thus changed only when a server exists to
// look after it.
//
// `start` must give up on its peer within kPeerPatience of its start or of its last
// Progress() (kQuietProgress more when that said nothing); this waits that long and a little
// more for each word from it. A start that hangs all the same is ended by its alarm, and this
// then fails too.
Outcome DetachStartedServer(int kept_descriptor, std::string_view text, const StartServer& start,
                            const std::function<void()>& serve);
