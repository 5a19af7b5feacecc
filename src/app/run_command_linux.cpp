// The command step on Linux: /bin/sh started with posix_spawn, waited for as system() does.
#include "app/run_command.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>

#include "app/process_setup.h"

extern char** environ;

namespace {

constexpr const char* kShell = "/bin/sh";

// SIGINT and SIGQUIT ignored for as long as this lives, as system() has them:
// Ctrl-C at the terminal is the command's to act on; we learn of it from how
// the command ended.
class InterruptsIgnored {
 public:
  InterruptsIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &interrupt_);
    sigaction(SIGQUIT, &ignore, &quit_);
  }
  ~InterruptsIgnored() {
    sigaction(SIGINT, &interrupt_, nullptr);
    sigaction(SIGQUIT, &quit_, nullptr);
  }
  InterruptsIgnored(const InterruptsIgnored&) = delete;
  InterruptsIgnored& operator=(const InterruptsIgnored&) = delete;

  // The signals the command gets at their default: those the caller did not
  // ignore, among the ones we ignore.
  sigset_t CallersDefaults() const {
    sigset_t defaults;
    sigemptyset(&defaults);
    if (interrupt_.sa_handler != SIG_IGN) sigaddset(&defaults, SIGINT);
    if (quit_.sa_handler != SIG_IGN) sigaddset(&defaults, SIGQUIT);
    if (!CallerIgnoredPipeSignal()) sigaddset(&defaults, SIGPIPE);
    return defaults;
  }

 private:
  struct sigaction interrupt_ = {}, quit_ = {};
};

class SpawnAttributes {
 public:
  SpawnAttributes() { error_ = posix_spawnattr_init(&attributes_); }
  ~SpawnAttributes() {
    if (error_ == 0) posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  // 0, or the error of the first step that failed. The mask is the caller's
  // already: nothing of ours blocks a signal here.
  int SetDefaults(const sigset_t& defaults) {
    if (error_ == 0) error_ = posix_spawnattr_setsigdefault(&attributes_, &defaults);
    if (error_ == 0) error_ = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
    return error_;
  }
  const posix_spawnattr_t* Get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  int error_ = 0;
};

// The command's wait status; it is our only child still running.
int WaitFor(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

}  // namespace

const char* ExampleCommandLine() { return "notify-send copied"; }

CommandRun RunCommandArgument(int argument_count, char** arguments) {
  if (argument_count != 2) return {};
  std::fflush(nullptr);
  InterruptsIgnored ignored;
  SpawnAttributes attributes;
  int error = attributes.SetDefaults(ignored.CallersDefaults());
  char* argv[] = {const_cast<char*>("sh"), const_cast<char*>("-c"), const_cast<char*>("--"),
                  arguments[1], nullptr};
  pid_t child = 0;
  // posix_spawn reports a shell that cannot be started (not there, not
  // executable, no process left to the user) as its own error, where system()
  // would give the shell's "not found" status of 127.
  if (error == 0) error = posix_spawn(&child, kShell, nullptr, attributes.Get(), argv, environ);
  if (error != 0) {
    return {Failure{"cannot run the command", std::string(kShell) + ": " + ErrnoText(error)}};
  }
  int status = WaitFor(child);
  if (WIFSIGNALED(status) && (WTERMSIG(status) == SIGINT || WTERMSIG(status) == SIGQUIT)) {
    return {std::nullopt, WTERMSIG(status)};
  }
  return {};
}
