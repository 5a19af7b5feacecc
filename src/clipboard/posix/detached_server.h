// Running a server in the background, detached from the caller, with the text it serves kept
// private there.
#pragma once

#include <functional>
#include <string_view>

#include "clipboard/posix/start_link.h"
#include "common/failure.h"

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
// `start` bounds each of its waits on its peer by its link's NextWait(); this waits that long,
// and a little more, after each word from it. A start that hangs all the same is ended by its
// guard, and this then fails too.
Outcome DetachStartedServer(int kept_descriptor, std::string_view text, const StartServer& start,
                            const std::function<void()>& serve);
