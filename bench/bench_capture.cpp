// The capture clock. Each form prints the seconds from the producer's start to the end of both,
// and the page faults the reading process took in that time:
//   bench_capture PRODUCER BYTES [--text=KIND] ... gives the producer KIND (lf, utf8) too
//   bench_capture PRODUCER BYTES [--memory=WHEN] ...  the memory the run finds: `reused` frees
//                                               BYTES of 2 MiB pages, faulted in, just before the
//                                               clock starts (memory a replaced capture gives
//                                               back at once); `idle` waits 3.5 s first, past
//                                               the 2 s after which a virtual machine with free
//                                               page reporting gives freed memory to its host,
//                                               which must supply it anew on the next fault
//   bench_capture PRODUCER BYTES never-faults   reads into memory touched beforehand: the limit
//                                               for any capture on enough cores
//   bench_capture PRODUCER BYTES fresh          reads into fresh memory, each page faulting in
//                                               on its first write: a plain reader, the fair
//                                               peer on one core
//   bench_capture PRODUCER BYTES COMMAND [ARG...]   the producer piped into the command
//                                               (clipin or another reference); the faults are
//                                               the command's own, from its rusage
// The producer (`PRODUCER BYTES`, bench_text) is started with posix_spawn, which shares the
// parent's memory until the exec and copies no page table: a fork() would write-protect the
// touched buffer, and every page of it would fault again during the timed reads.
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(char** argv, int in, int out, int closed) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  if (closed >= 0) posix_spawn_file_actions_addclose(&actions, closed);
  pid_t child = -1;
  if (posix_spawn(&child, argv[0], &actions, nullptr, argv, environ) != 0) child = -1;
  posix_spawn_file_actions_destroy(&actions);
  return child;
}

bool Succeeded(pid_t child, long* faults) {
  int status = 0;
  rusage usage{};
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) return false;
  }
  if (faults != nullptr) *faults = usage.ru_minflt + usage.ru_majflt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long OwnFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt + usage.ru_majflt;
}

// Reads as clipin does: a pipe of 1 MiB, reads of up to 4 MiB.
bool ReadAllInto(int fd, char* buffer, std::size_t room) {
  std::size_t size = 0;
  for (;;) {
    std::size_t want = room - size < (4u << 20) ? room - size : (4u << 20);
    if (want == 0) return false;
    ssize_t count = read(fd, buffer + size, want);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return false;
    if (count == 0) return true;
    size += static_cast<std::size_t>(count);
  }
}

// Faults in `bytes` of 2 MiB pages and frees them: the next run's first faults find them free,
// still backed by the host.
bool FreeFaultedInPages(std::size_t bytes) {
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  madvise(block, bytes, MADV_HUGEPAGE);
  std::memset(block, 0, bytes);
  munmap(block, bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr,
                 "usage: bench_capture PRODUCER BYTES [--text=KIND] [--memory=reused|idle] "
                 "never-faults | fresh | COMMAND [ARG...]\n");
    return 2;
  }
  std::size_t bytes = std::strtoull(argv[2], nullptr, 10);
  // --text=KIND: the producer's kind of text (bench_text's second argument).
  char* producer[] = {argv[1], argv[2], nullptr, nullptr};
  const char* memory = "";
  for (; argc > 4 && std::strncmp(argv[3], "--", 2) == 0; ++argv, --argc) {
    if (std::strncmp(argv[3], "--text=", 7) == 0) producer[2] = argv[3] + 7;
    if (std::strncmp(argv[3], "--memory=", 9) == 0) memory = argv[3] + 9;
  }
  bool never_faults = std::strcmp(argv[3], "never-faults") == 0;
  bool fresh = std::strcmp(argv[3], "fresh") == 0;
  bool in_process = never_faults || fresh;
  std::size_t room = bytes + (1u << 20);
  char* buffer = nullptr;
  if (in_process) {
    void* mapped = mmap(nullptr, room, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return 1;
    buffer = static_cast<char*>(mapped);
    if (never_faults) std::memset(buffer, 'x', room);
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return 1;
  if (in_process) fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);

  // With the look-ahead's window and the pipe's room above the text.
  if (std::strcmp(memory, "reused") == 0 && !FreeFaultedInPages(bytes + (64u << 20))) return 1;
  if (std::strcmp(memory, "idle") == 0) usleep(3500 * 1000);

  long faults_before = OwnFaults();
  Clock::time_point start = Clock::now();
  pid_t writer = Spawn(producer, -1, fds[1], -1);
  close(fds[1]);
  bool ok = writer > 0;
  long faults = 0;
  if (in_process) {
    ok = ReadAllInto(fds[0], buffer, room) && ok;
  } else {
    pid_t reader = Spawn(argv + 3, fds[0], -1, -1);
    ok = reader > 0 && Succeeded(reader, &faults) && ok;
  }
  close(fds[0]);
  ok = writer > 0 && Succeeded(writer, nullptr) && ok;
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (in_process) faults = OwnFaults() - faults_before;
  if (!ok) {
    std::fprintf(stderr, "bench_capture: the run failed\n");
    return 1;
  }
  std::printf("%.6f %ld\n", seconds, faults);
  return 0;
}
