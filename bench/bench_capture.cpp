// The capture clock: `bench_capture PRODUCER BYTES pre-touched` times the
// producer (`PRODUCER BYTES`, bench_text) writing into memory touched
// beforehand, which never faults: the limit for any capture.
// `bench_capture PRODUCER BYTES COMMAND [ARG...]` times the same producer piped
// into the command, clipin or another reference. Each prints the seconds from
// the producer's start to the end of both, so that neither side's set-up of
// its memory beforehand counts, and the command's own start does.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(char** argv, int in, int out) {
  pid_t child = fork();
  if (child == 0) {
    if (in >= 0) dup2(in, STDIN_FILENO);
    if (out >= 0) dup2(out, STDOUT_FILENO);
    execv(argv[0], argv);
    _exit(127);
  }
  return child;
}

bool Succeeded(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads as clipin does: a pipe of 1 MiB, reads of up to 16 MiB.
bool ReadAllInto(int fd, char* buffer, std::size_t room) {
  std::size_t size = 0;
  for (;;) {
    std::size_t want = room - size < (16u << 20) ? room - size : (16u << 20);
    if (want == 0) return false;
    ssize_t count = read(fd, buffer + size, want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    size += static_cast<std::size_t>(count);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: bench_capture PRODUCER BYTES pre-touched | COMMAND [ARG...]\n");
    return 2;
  }
  std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  char* producer[] = {argv[1], argv[2], nullptr};
  bool pre_touched = std::strcmp(argv[3], "pre-touched") == 0;
  std::size_t room = bytes + (1u << 20);
  char* buffer = nullptr;
  if (pre_touched) {
    void* mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 1;
    buffer = static_cast<char*>(mapped);
    std::memset(buffer, 'x', room);
  }
  int fds[2];
  if (pipe(fds) != 0) return 1;
  if (pre_touched) fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);

  Clock::time_point start = Clock::now();
  pid_t writer = Spawn(producer, -1, fds[1]);
  close(fds[1]);
  bool ok = true;
  if (pre_touched) {
    ok = ReadAllInto(fds[0], buffer, room);
  } else {
    pid_t reader = Spawn(argv + 3, fds[0], -1);
    ok = Succeeded(reader);
  }
  close(fds[0]);
  ok = Succeeded(writer) && ok;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!ok) {
    std::fprintf(stderr, "bench_capture: the run failed\n");
    return 1;
  }
  std::printf("%.6f\n", seconds);
  return 0;
}
