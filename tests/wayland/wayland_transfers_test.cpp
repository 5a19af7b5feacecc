// The Wayland server's transfer engine on its own, on real pipes and sockets: every reader
// gets the whole text, and a newcomer at the cap lets go the reader that stalled longest.
#include "clipboard/wayland/wayland_transfers.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string MakeText(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i * 7 % 26);
  return text;
}

// The two ends of a reader's descriptor: ours to write, the reader's to read.
struct Ends {
  int ours = -1;
  int theirs = -1;
};

Ends MakeEnds(bool pipe_end) {
  int fds[2];
  if (pipe_end) {
    EXPECT_EQ(pipe(fds), 0);
    return {fds[1], fds[0]};
  }
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  return {fds[0], fds[1]};
}

std::string ReadToEnd(int fd) {
  std::string read;
  char chunk[65536];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;)
    read.append(chunk, static_cast<std::size_t>(n));
  close(fd);
  return read;
}

// As the server turns, with no compositor: until every reader has its text or is let go.
void RunToEnd(WaylandTransfers& transfers) {
  for (;;) {
    transfers.StartSome();
    if (transfers.Empty()) return;
    std::vector<pollfd> entries;
    transfers.AddPollEntries(entries);
    poll(entries.data(), entries.size(), transfers.PollTimeout());
    transfers.ContinueReady(entries);
  }
}

// Our end of the reader's pipe closed: theirs hangs up, even with the pipe still full.
bool LetGo(int theirs) {
  pollfd hung_up{theirs, POLLIN, 0};
  return poll(&hung_up, 1, 0) == 1 && (hung_up.revents & POLLHUP) != 0;
}

struct ReaderCase {
  const char* name;
  bool pipe_end;
  std::size_t size;
};

void PrintTo(const ReaderCase& reader, std::ostream* out) { *out << reader.name; }

class WholeTextTest : public ::testing::TestWithParam<ReaderCase> {};

// Pipes take the text's pages, widened past 64 KiB; anything else takes a copy.
TEST_P(WholeTextTest, EveryReaderGetsTheWholeText) {
  const std::string text = MakeText(GetParam().size);
  WaylandTransfers transfers(text, 16);
  std::vector<std::thread> readers;
  std::vector<std::string> read(12);
  for (std::string& into : read) {
    Ends ends = MakeEnds(GetParam().pipe_end);
    transfers.Take(ends.ours);
    readers.emplace_back([&into, fd = ends.theirs] { into = ReadToEnd(fd); });
  }
  RunToEnd(transfers);
  for (std::thread& reader : readers) reader.join();
  for (const std::string& into : read) EXPECT_TRUE(into == text) << into.size();
}

INSTANTIATE_TEST_SUITE_P(Readers, WholeTextTest,
                         ::testing::Values(ReaderCase{"empty_text_into_pipes", true, 0},
                                           ReaderCase{"a_line_into_pipes", true, 40},
                                           ReaderCase{"megabytes_into_pipes", true, 3 << 20},
                                           ReaderCase{"megabytes_into_sockets", false, 3 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

struct CapCase {
  const char* name;
  bool started;  // the first two readers were set up and written to before the newcomer
};

void PrintTo(const CapCase& cap, std::ostream* out) { *out << cap.name; }

class CapTest : public ::testing::TestWithParam<CapCase> {};

// None of the readers reads until the newcomer has come: the first, which waited longest,
// goes, and the others still get the whole text.
TEST_P(CapTest, ANewcomerAtTheCapLetsGoTheLongestStalledReader) {
  // Past what a widened pipe holds, so that a started transfer stays under way.
  const std::string text = MakeText(4 << 20);
  WaylandTransfers transfers(text, 2);
  Ends first = MakeEnds(true), second = MakeEnds(true), newcomer = MakeEnds(true);
  transfers.Take(first.ours);
  if (GetParam().started) transfers.StartSome();
  // Only so that the second's last progress is later than the first's.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  transfers.Take(second.ours);
  if (GetParam().started) transfers.StartSome();
  transfers.Take(newcomer.ours);

  EXPECT_TRUE(LetGo(first.theirs));
  EXPECT_FALSE(LetGo(second.theirs));
  EXPECT_FALSE(LetGo(newcomer.theirs));
  close(first.theirs);
  std::string second_read, newcomer_read;
  std::thread second_reader([&] { second_read = ReadToEnd(second.theirs); });
  std::thread newcomer_reader([&] { newcomer_read = ReadToEnd(newcomer.theirs); });
  RunToEnd(transfers);
  second_reader.join();
  newcomer_reader.join();
  EXPECT_TRUE(second_read == text) << second_read.size();
  EXPECT_TRUE(newcomer_read == text) << newcomer_read.size();
}

INSTANTIATE_TEST_SUITE_P(Stalls, CapTest,
                         ::testing::Values(CapCase{"under_way", true},
                                           CapCase{"waiting_to_start", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
