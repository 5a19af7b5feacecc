// The capture loop on a real standard input: pipes, a directory, a closed descriptor, a
// terminal.
#include "capture/capture_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "support/capture_cases.h"

namespace {

// Puts `descriptor` on standard input for the life of the object.
class StandardInputFrom {
 public:
  explicit StandardInputFrom(int descriptor) : saved_(dup(STDIN_FILENO)) {
    if (descriptor >= 0) {
      dup2(descriptor, STDIN_FILENO);
    } else {
      close(STDIN_FILENO);
    }
  }
  ~StandardInputFrom() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StandardInputFrom(const StandardInputFrom&) = delete;
  StandardInputFrom& operator=(const StandardInputFrom&) = delete;

 private:
  int saved_;
};

struct Captured {
  Outcome failure;
  std::string text;
};

// Feeds `input` through a pipe in writes of random sizes, so that every rule
// meets read boundaries, and captures it.
Captured CaptureThroughPipe(const std::string& input, bool non_blocking = false) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  if (non_blocking) fcntl(pipe_ends[0], F_SETFL, O_NONBLOCK);
  std::thread writer([&] {
    std::mt19937 random(static_cast<unsigned>(input.size()));
    std::size_t written = 0;
    while (written < input.size()) {
      std::size_t piece = std::min<std::size_t>(input.size() - written, 1 + random() % 9000);
      ssize_t count = write(pipe_ends[1], input.data() + written, piece);
      if (count <= 0) break;
      written += static_cast<std::size_t>(count);
    }
    close(pipe_ends[1]);
  });
  Captured captured;
  {
    StandardInputFrom input_pipe(pipe_ends[0]);
    close(pipe_ends[0]);
    CapturedText text;
    captured.failure = CaptureInput(text);
    captured.text = std::string(text.View());
  }
  writer.join();
  return captured;
}

TEST(CaptureInput, AppliesTheTextRulesToWhatArrives) {
  for (const clipin_test::TextCase& c : clipin_test::CaptureCases()) {
    Captured captured = CaptureThroughPipe(c.input);
    EXPECT_FALSE(captured.failure) << c.name;
    EXPECT_EQ(captured.text, c.expected) << c.name;
  }
}

TEST(CaptureInput, KeepsEveryByteOfALargeInput) {
  std::string input;
  std::string expected;
  std::mt19937 random(7);
  while (input.size() < 20 * 1024 * 1024) {
    char byte = static_cast<char>(random() % 256);
    if (byte == '\x1a') continue;
    input += byte;
    if (byte != '\r' && byte != '\0') expected += byte;
  }
  Captured captured = CaptureThroughPipe(input);
  EXPECT_FALSE(captured.failure);
  EXPECT_TRUE(captured.text == expected)
      << "captured " << captured.text.size() << " of " << expected.size() << " bytes";
}

std::size_t ThreadCount() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

// The clipboard may fork once the capture is done, and a fork copies only the
// calling thread: the look-ahead that faults a large text's memory in must be
// gone by then, its memory settled.
TEST(CaptureInput, LeavesNoSecondThreadBehind) {
  int file = memfd_create("input", 0);
  ASSERT_GE(file, 0);
  std::string input(64 * 1024 * 1024, 'y');
  ASSERT_EQ(write(file, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  lseek(file, 0, SEEK_SET);
  std::size_t threads_before = ThreadCount();
  CapturedText text;
  Outcome failure;
  {
    StandardInputFrom input_file(file);
    failure = CaptureInput(text);
  }
  close(file);
  EXPECT_FALSE(failure);
  EXPECT_EQ(ThreadCount(), threads_before);
  EXPECT_TRUE(text.View() == input) << "captured " << text.Size() << " bytes";
}

// A redirected file's block is made once, at what is left of the file, with
// room for the read that finds its end: it never grows, and so never moves.
TEST(CaptureInput, MakesAFilesBlockOnceFromWhereItsReaderLeftIt) {
  int file = memfd_create("input", 0);
  ASSERT_GE(file, 0);
  const std::string skipped = "read by someone else\n";
  std::string kept(3 * 1024 * 1024 + 17, 'f');
  std::string input = skipped + kept + "\r\n";
  ASSERT_EQ(write(file, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  lseek(file, static_cast<off_t>(skipped.size()), SEEK_SET);
  CapturedText text;
  Outcome failure;
  {
    StandardInputFrom input_file(file);
    failure = CaptureInput(text);
  }
  close(file);
  EXPECT_FALSE(failure);
  EXPECT_TRUE(text.View() == kept + "\n") << "captured " << text.Size() << " bytes";
  // The text's storage comes in whole pages.
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t asked = kept.size() + 2 + 64 * 1024;
  EXPECT_EQ(text.Size() + text.Room(), (asked + page - 1) / page * page) << "the block grew";
}

TEST(CaptureInput, WaitsOnANonBlockingInputInsteadOfFailing) {
  Captured captured = CaptureThroughPipe(std::string(300000, 'n') + "\r\nend", true);
  EXPECT_FALSE(captured.failure);
  EXPECT_EQ(captured.text, std::string(300000, 'n') + "\nend");
}

// The reading side of a pseudo-terminal whose other side has closed, as when a terminal
// window is closed.
int HungUpTerminal() {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  const char typed[] = "typed before the hangup\n";
  EXPECT_EQ(write(master, typed, sizeof typed - 1), static_cast<ssize_t>(sizeof typed - 1));
  close(master);
  return slave;
}

TEST(CaptureInput, ReportsAnInputThatCannotBeRead) {
  struct Case {
    const char* name;
    int descriptor;
    const char* reason;
  } cases[] = {
      {"directory", open("/", O_RDONLY | O_DIRECTORY), "Is a directory"},
      {"closed", -1, "Bad file descriptor"},
      {"hung-up terminal", HungUpTerminal(), "Input/output error"},
  };
  for (const Case& c : cases) {
    CapturedText text;
    Outcome failure;
    {
      StandardInputFrom input(c.descriptor);
      failure = CaptureInput(text);
    }
    if (c.descriptor >= 0) close(c.descriptor);
    ASSERT_TRUE(failure) << c.name;
    EXPECT_EQ(FailureMessage(*failure),
              std::string("clipin: cannot read standard input: ") + c.reason)
        << c.name;
  }
}

}  // namespace
