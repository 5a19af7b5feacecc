// vfork, then fork, into a new session, so the server outlives us and nobody waits for it.
#include "clipboard/posix/detached_server.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/back_end.h"
#include "clipboard/posix/bounded_io.h"
#include "clipboard/posix/deadline.h"
#include "clipboard/posix/protect_served_text.h"
#include "clipboard/posix/same_cpu.h"
#include "clipboard/posix/unique_fd.h"

namespace {

// Making the server failed for the system's reason `error`: no clipboard was touched.
Failure CannotStartServer(int error) {
  return CannotOpenClipboard("cannot start the clipboard server: " + ErrnoText(error));
}

void CloseRange(int first, int last) {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  long limit = sysconf(_SC_OPEN_MAX);
  int end = limit > 0 && limit < last ? static_cast<int>(limit) : last;
  for (int fd = first; fd <= end; ++fd) close(fd);
}

// Our standard streams are the caller's, which it may wait to see closed (`x=$(clipin)`).
// Standard input goes first, so that /dev/null finds a descriptor free however few the limit
// leaves, and lands on 0; output and error are then replaced by it, each in one step. A server
// left without them would hold the caller up, or later put a reader's descriptor where a stray
// message goes, so that a /dev/null that cannot be opened fails the start, with all three let
// go.
Outcome DetachStandardStreams() {
  close(0);
  int null = open("/dev/null", O_RDWR);
  if (null < 0) {
    int error = errno;
    close(1);
    close(2);
    return CannotOpenClipboard("cannot start the clipboard server: /dev/null: " + ErrnoText(error));
  }
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd != null) dup2(null, fd);
  }
  if (null > 2) close(null);
  return std::nullopt;
}

// Every descriptor above the standard three but the kept ones, in ascending order.
void CloseAllBut(const std::vector<int>& kept) {
  int first = 3;
  for (int fd : kept) {
    if (fd < first) continue;
    CloseRange(first, fd - 1);
    first = fd + 1;
  }
  CloseRange(first, 0x7fffffff);
}

// `serve` learns whether the server could be detached from its caller.
[[noreturn]] void BecomeServer(const std::vector<int>& kept,
                               const std::function<void(const Outcome&)>& serve) {
  signal(SIGHUP, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir("/") != 0) {
    // Keeping the old directory only pins a mount point; serving matters more.
  }
  Outcome detached = DetachStandardStreams();
  CloseAllBut(kept);
  // Nothing may unwind into the foreground's frames, which this process
  // shares only as a copy; nor run its exit handlers or destructors.
  try {
    serve(detached);
  } catch (...) {
    _exit(1);
  }
  _exit(0);
}

// A stuck start is ended by its guard; the caller waits a little longer again, so that it
// hears of the end rather than guesses at it.
constexpr auto kReportPatience =
    std::chrono::seconds(kStuckStartSeconds) + std::chrono::milliseconds(500);

// The server's word on its start: a '.' for each answer of its peer, then "+", or "-" and
// the reason. Our end of the pipe is read at once, so the bound is only for form's sake.
void WriteReport(int report, const Outcome& failure) {
  WriteAllBefore(report, failure ? "-" + failure->reason : "+", Deadline::FromNow());
}

// The report, to its end: a "+", which is its last word, or the end of the pipe, which the
// server closes once it has written a failure (the intermediate child, the only other writer,
// has gone by then). Each word is waited for on its own: the server bounds each of its waits,
// so a word later than that means it is stuck, and its alarm ends it.
Outcome ReadReport(int report) {
  std::string said;
  auto succeeded = [&] {
    return said.ends_with('+') && said.find_first_not_of('.') + 1 == said.size();
  };
  while (!succeeded()) {
    std::string more;
    WaitResult read = ReadSomeBefore(report, more, Deadline::FromNow(kReportPatience));
    if (read.TimedOut()) return CannotOpenClipboard(DidNotAnswer("the clipboard server"));
    if (read.Failed() || more.empty()) break;
    if (said.size() < 64 * 1024) said += more;
  }
  std::size_t words = said.find_first_not_of('.');
  said.erase(0, words == std::string::npos ? said.size() : words);
  if (said == "+") return std::nullopt;
  if (said.starts_with('-')) return CannotOpenClipboard(said.substr(1));
  return CannotOpenClipboard("the clipboard server ended before taking it");
}

// Starts the intermediate child, which only puts itself in a new session and
// makes the server before it exits. It is a vfork child: it borrows our memory
// and page tables instead of copying them, so the text's page tables are
// copied once, by the server's _Fork, not twice; and we are suspended until it
// has exited, the server made or not.
//
// A vfork child must leave our memory as it found it. This one makes system
// calls only: setsid(), sched_yield(), and _Fork(), which is async-signal-safe, calls no
// fork handlers and allocates nothing, and whose bookkeeping for the new
// process (its thread id, its robust-mutex list) is written in that process's
// own copy of memory. Up to glibc 2.40 it takes no lock; from 2.41 on it holds
// abort()'s lock for reading around the fork, and gives it back before it
// returns, which leaves the lock in our memory as it was: no other thread of
// ours can hold it or wait for it, as we have none. What the child writes besides is below
// our stack pointer, dead to us, and errno. It returns nothing to us: on our
// side of vfork it ends in _exit. Every signal stays blocked while it lives,
// so that no handler of ours runs on our stack in its name.
//
// The server is an ordinary fork child, a copy of this process taken while
// it was single-threaded (no lock can be held) and on our own stack, so it
// may return from here and run anything, as after fork(). Returns 0 in the
// server, the intermediate child's pid in the caller, -1 with errno.
[[gnu::noinline]] pid_t SpawnServer() {
  sigset_t all;
  sigset_t saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t child = vfork();
  if (child == 0) {
    setsid();
    // No variable: a stack slot written here could be one of ours.
    switch (_Fork()) {
      case 0:
        return 0;
      case -1:
        // The reason, as the exit status: errno values fit in one.
        _exit(errno);
      default:
        // The server, made on this processor, goes first: it waits on its peer next, and
        // meanwhile this child exits and the caller goes back to waiting.
        sched_yield();
        _exit(0);
    }
  }
  int error = errno;
  // The server starts with every signal blocked, and unblocks them all in
  // BecomeServer: its alarm must reach it, whatever the caller blocked.
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  errno = error;
  return child;
}

// Returns the intermediate child, which has made the grandchild or failed to
// by the time vfork returns, or a failure.
std::variant<pid_t, Failure> ForkServer(std::span<const int> kept_descriptors,
                                        const std::function<void(const Outcome&)>& serve) {
  std::vector<int> kept(kept_descriptors.begin(), kept_descriptors.end());
  std::sort(kept.begin(), kept.end());
  pid_t child = SpawnServer();
  if (child < 0) return CannotStartServer(errno);
  if (child == 0) BecomeServer(kept, serve);
  return child;
}

Outcome ReapIntermediate(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    // The entry puts SIGCHLD at its default, so the child is ours to reap;
    // should it be gone all the same, the report already told its outcome.
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // A process limit reached between the two forks is told as one reached at the first.
  if (WIFEXITED(status)) return CannotStartServer(WEXITSTATUS(status));
  return CannotOpenClipboard("cannot start the clipboard server");
}

}  // namespace

Outcome DetachStartedServer(int kept_descriptor, std::string_view text, const StartServer& start,
                            const std::function<void()>& serve) {
  Pipe report;
  if (!MakePipe(report, O_NONBLOCK)) return CannotStartServer(errno);
  const int kept[] = {kept_descriptor, report.write.Get()};
  SameCpu turns;
  auto child = ForkServer(kept, [&](const Outcome& detached) {
    signal(SIGALRM, SIG_DFL);
    alarm(kStuckStartSeconds);
    // Before any peer can ask for it, and before the start may fail and leave a core.
    ProtectServedText(text);
    Outcome failure = detached ? detached : start(StartLink(report.write.Get()));
    if (!failure) alarm(0);
    WriteReport(report.write.Get(), failure);
    report.write.Reset();
    turns.Release();
    if (failure) return;
    // The caller has been told and has gone on: locking a large text costs it nothing now.
    LockServedText(text);
    serve();
  });
  report.write.Reset();
  if (auto* failure = std::get_if<Failure>(&child)) return std::move(*failure);
  // The report first: the intermediate child's exit, which the report does
  // not wait for, is reaped afterwards. Its failure explains an empty report.
  Outcome reported = ReadReport(report.read.Get());
  turns.Release();
  if (Outcome reaped = ReapIntermediate(std::get<pid_t>(child))) return reaped;
  return reported;
}
