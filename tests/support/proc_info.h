// What /proc tells the tests about processes: state, parent, session, descriptors.
#pragma once

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace clipin_test {

struct ProcStat {
  char state = '?';
  pid_t ppid = 0;
  pid_t process_group = 0;
  pid_t session = 0;
  unsigned long long start_time = 0;  // clock ticks after boot
};

std::optional<ProcStat> ReadProcStat(pid_t pid);
// Nothing reaps orphans here, so an exited process may linger as a zombie.
bool IsGone(pid_t pid);
std::vector<pid_t> ListPids();
std::optional<std::string> ReadLink(const std::string& path);
std::vector<std::string> ReadEnviron(pid_t pid);
// True while `pid` sleeps waiting for its standard input: in read(0, ...) or in a poll.
bool IsWaitingForInput(pid_t pid);
// fd number -> what /proc/<pid>/fd/<n> points at.
std::map<int, std::string> ReadFdTargets(pid_t pid);

}  // namespace clipin_test
