// pidfd_open, through syscall() for C libraries that lack its wrapper.
#include "clipboard/posix/process_watch.h"

#include <sys/syscall.h>
#include <unistd.h>

UniqueFd WatchProcessExit(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfds are close-on-exec from the start.
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}
