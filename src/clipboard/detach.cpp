// Double fork into a new session, so the server outlives us and nobody waits for it.
#include "clipboard/detach.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// The server's report on its start: kSucceeded alone, or kFailed, what, NUL, reason.
constexpr char kSucceeded = '+';
constexpr char kFailed = '-';

Failure CannotStart(int error) {
  return Failure{"cannot open the clipboard",
                 "cannot start the clipboard server: " + ErrnoText(error)};
}

void CloseRange(int first, int last) {
  if (first > last) return;
  if (close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
  long limit = sysconf(_SC_OPEN_MAX);
  int end = limit > 0 && limit < last ? static_cast<int>(limit) : last;
  for (int fd = first; fd <= end; ++fd) close(fd);
}

// Every descriptor from 3 up but the two given.
void CloseAllBut(int one, int other) {
  int low = std::min(one, other);
  int high = std::max(one, other);
  CloseRange(3, low - 1);
  CloseRange(low + 1, high - 1);
  CloseRange(high + 1, 0x7fffffff);
}

void DetachStandardStreams() {
  int null = open("/dev/null", O_RDWR);
  if (null < 0) return;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd != null) dup2(null, fd);
  }
  if (null > 2) close(null);
}

void WriteAll(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t count = write(fd, bytes.data() + done, bytes.size() - done);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    done += static_cast<std::size_t>(count);
  }
}

void WriteReport(int report, const Outcome& failure) {
  WriteAll(report,
           failure ? kFailed + failure->what + '\0' + failure->reason : std::string(1, kSucceeded));
}

std::string ReadAll(int fd) {
  std::string bytes;
  char chunk[512];
  for (;;) {
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return bytes;
    bytes.append(chunk, static_cast<std::size_t>(count));
  }
}

[[noreturn]] void BecomeServer(int kept_descriptor, int report, const StartServer& start,
                               const std::function<void()>& serve) {
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  if (chdir("/") != 0) {
    // Keeping the old directory only pins a mount point; serving matters more.
  }
  DetachStandardStreams();
  CloseAllBut(kept_descriptor, report);
  // Nothing may unwind into the foreground's frames, which this process
  // shares only as a copy; nor run its exit handlers or destructors.
  try {
    Outcome failure = start();
    WriteReport(report, failure);
    if (failure) _exit(1);
    close(report);
    serve();
  } catch (...) {
    _exit(1);
  }
  _exit(0);
}

// What the server reported, as the foreground's outcome.
Outcome ReadReport(int report) {
  std::string bytes = ReadAll(report);
  if (bytes.size() == 1 && bytes[0] == kSucceeded) return std::nullopt;
  std::size_t separator = bytes.find('\0');
  if (bytes.empty() || bytes[0] != kFailed || separator == std::string::npos) {
    return Failure{"cannot open the clipboard", "the clipboard server ended before taking it"};
  }
  return Failure{bytes.substr(1, separator - 1), bytes.substr(separator + 1)};
}

}  // namespace

void OccupyClosedStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free number is the closed one.
    if (open("/dev/null", O_RDWR) < 0) return;
  }
}

Outcome DetachServer(int kept_descriptor, const StartServer& start,
                     const std::function<void()>& serve) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return CannotStart(errno);
  pid_t child = fork();
  if (child < 0) {
    int error = errno;
    close(report[0]);
    close(report[1]);
    return CannotStart(error);
  }
  if (child == 0) {
    close(report[0]);
    setsid();
    pid_t server = fork();
    if (server == 0) BecomeServer(kept_descriptor, report[1], start, serve);
    if (server < 0) WriteReport(report[1], CannotStart(errno));
    _exit(server < 0 ? 1 : 0);
  }
  close(report[1]);
  // Reaped so that it leaves no zombie (a caller that ignores SIGCHLD has it
  // reaped for us); how the start went, the report tells.
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // Read to its end: only the server's report, or its end, closes the pipe.
  Outcome outcome = ReadReport(report[0]);
  close(report[0]);
  return outcome;
}
