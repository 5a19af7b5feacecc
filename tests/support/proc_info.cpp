// Readers of /proc for the tests.
#include "support/proc_info.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <sstream>

#include "support/files.h"
#include "support/process.h"

namespace clipin_test {

std::optional<ProcStat> ReadProcStat(pid_t pid) {
  auto text = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The command name may hold spaces and parentheses; the fields start after the last ')'.
  auto close = text->rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text->substr(close + 1));
  ProcStat stat;
  fields >> stat.state >> stat.ppid >> stat.process_group >> stat.session;
  std::string skipped;
  for (int field = 7; field < 22; ++field) fields >> skipped;
  fields >> stat.start_time;
  if (!fields) return std::nullopt;
  return stat;
}

bool IsGone(pid_t pid) {
  auto stat = ReadProcStat(pid);
  return !stat || stat->state == 'Z' || stat->state == 'X';
}

std::vector<pid_t> ListPids() {
  std::vector<pid_t> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && std::all_of(name.begin(), name.end(), ::isdigit)) {
      pids.push_back(static_cast<pid_t>(std::stol(name)));
    }
  }
  return pids;
}

std::optional<std::string> ReadLink(const std::string& path) {
  std::error_code error;
  auto target = std::filesystem::read_symlink(path, error);
  if (error) return std::nullopt;
  return target.string();
}

std::vector<std::string> ReadEnviron(pid_t pid) {
  std::vector<std::string> entries;
  auto text = ReadFile("/proc/" + std::to_string(pid) + "/environ");
  if (!text) return entries;
  std::size_t start = 0;
  while (start < text->size()) {
    std::size_t end = text->find('\0', start);
    if (end == std::string::npos) end = text->size();
    entries.push_back(text->substr(start, end - start));
    start = end + 1;
  }
  return entries;
}

std::map<int, std::string> ReadFdTargets(pid_t pid) {
  std::map<int, std::string> targets;
  std::error_code error;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    targets[std::stoi(name)] = ReadLink(dir + "/" + name).value_or("?");
  }
  return targets;
}

bool IsWaitingForInput(pid_t pid) {
  auto text = ReadFile("/proc/" + std::to_string(pid) + "/syscall");
  if (!text) return false;
  std::istringstream fields(*text);
  long number = -1;
  std::string first_argument;
  fields >> number >> first_argument;
  if (number == SYS_read) return first_argument == "0x0";
#ifdef SYS_poll
  if (number == SYS_poll) return true;
#endif
  return number == SYS_ppoll;
}

}  // namespace clipin_test
