// pidfd_open, through syscall() for C libraries that lack its wrapper, and /proc's cmdline.
#include "clipboard/posix/process_watch.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

UniqueFd WatchProcessExit(pid_t pid) {
#ifdef SYS_pidfd_open
  // pidfds are close-on-exec from the start.
  return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return UniqueFd();
#endif
}

bool IsLoginShell(pid_t pid) {
  std::string path = "/proc/" + std::to_string(pid) + "/cmdline";
  UniqueFd cmdline(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  char first = '\0';
  return cmdline && read(cmdline.Get(), &first, 1) == 1 && first == '-';
}
