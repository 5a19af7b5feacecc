// A display forwarded by ssh: the ssh session, not the clipboard's next owner, bounds the server.
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>

#include <string_view>

#include "clipboard/posix/deadline.h"
#include "clipboard/posix/unique_fd.h"

struct X11Selection;

// A display reached over TCP: "host:N" or "host:N.S" with a host other than
// "unix", optionally after a "tcp/", "inet/" or "inet6/" protocol. Local names
// (":0", "unix:0", "unix/host:0", a socket path) and DECnet's "host::0" are not.
bool IsTcpDisplayName(std::string_view display);

// sshd gives the sessions it forwards X11 for SSH_CONNECTION and a TCP display
// of its own ("localhost:10.0" under X11UseLocalhost, "host:10.0" without): both
// must hold. A local DISPLAY (":0") under ssh is the remote desktop's, not a
// forwarded one, and is served as on any desktop.
bool IsSshForwardedDisplay(const char* ssh_connection, const char* display);

// What the foreground knows of its session, taken before the server detaches.
struct SshSessionOrigin {
  pid_t session = 0;  // the session's id: its leader's pid, the login shell's
  // An interactive session: its leader is a login shell, as sshd starts for
  // `ssh host` (with or without a terminal), never for `ssh host 'cmd'`.
  bool interactive = false;
};
SshSessionOrigin CurrentSshSessionOrigin();

// What ends a server on a forwarded display, besides the next owner and the X
// server's end: the end of an interactive session, once the clipboard manager,
// if one was asked to save, has answered or had its time. A one-off command's
// session ends as the command does, at once: its server is not bound and serves
// on, the only way the text can stay, until the manager or the next owner takes
// the clipboard. (The manager ends the server by taking CLIPBOARD, as any next
// owner does.) A manager that does not list SAVE_TARGETS counts as none; one
// that has not answered its TARGETS is waited for until its time from the
// question runs out, so that a session ending right after the copy still leaves
// a slow manager the text.
class X11SessionBound {
 public:
  using Clock = Deadline::Clock;

  // For poll(): readable once the session's leader has exited; -1 for none.
  int Descriptor() const { return leader_exit_.Get(); }
  // Descriptor() was readable: stops watching it.
  void LeaderExited(Clock::time_point now);
  // The manager's answer to TARGETS asks it to save when it lists SAVE_TARGETS;
  // its answer to SAVE_TARGETS, whatever it says, ends the wait for it; any
  // other event is not ours.
  void Handle(const xcb_generic_event_t& event, Clock::time_point now);
  // Whether the server is to end now.
  bool Over(Clock::time_point now) const;
  // For poll(): milliseconds until Over() turns true by itself, -1 for never.
  int MillisecondsLeft(Clock::time_point now) const;

 private:
  friend X11SessionBound BindToSshSession(const X11Selection&, const SshSessionOrigin&,
                                          const Deadline&);
  enum class Manager { kNone, kAskedForTargets, kAskedToSave };
  // When the wait for the manager's present answer ends, or ended.
  Clock::time_point ManagerGivenUp() const;

  UniqueFd leader_exit_;
  const X11Selection* selection_ = nullptr;
  Manager manager_ = Manager::kNone;
  bool leader_exited_ = false;
  Clock::time_point targets_given_up_;  // the question's time runs from its asking
  Clock::time_point save_given_up_;     // the handover's, from the later of it and the end
};

// The server's start step, once it owns CLIPBOARD: asks the display's clipboard
// manager, if it has one, for its TARGETS (its answer comes to the server, which
// asks it to save where it can), and watches the leader of an
// interactive session. The foreground is still waiting, inside the session,
// while this runs, so the leader's pid cannot have been given to another
// process. Nothing here is needed for serving: what fails leaves the server as
// on any display.
X11SessionBound BindToSshSession(const X11Selection& selection, const SshSessionOrigin& origin,
                                 const Deadline& deadline);
