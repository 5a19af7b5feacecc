// The process that waits for the command holds no byte of the text: its memory, read
// through /proc/PID/mem as any program of the user's could, while the command runs. While
// it reads the text, the text is kept out of core dumps.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/files.h"
#include "support/peer_test.h"
#include "support/proc_info.h"
#include "support/process.h"
#include "support/temp_dir.h"
#include "support/terminal.h"
#include "support/test_text.h"
#include "support/waiting.h"

namespace clipin_test {
namespace {

// Far more than any step below takes on a loaded machine; only a hang reaches it.
constexpr auto kBound = std::chrono::seconds(30);
constexpr std::size_t kSamples = 16;
constexpr std::size_t kSampleSize = 32;
constexpr std::uintptr_t kLargestScanned = std::uintptr_t{64} << 30;

// Letters, digits and line feeds in no repeating order, so that a sample of it is found
// only where the text was copied.
std::string UniqueText(std::size_t size, std::uint32_t seed) {
  static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text(size, '\0');
  std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    text[i] = i % 80 == 79 ? '\n' : kAlphabet[(state >> 33) % (sizeof kAlphabet - 1)];
  }
  return text;
}

std::string Base64Of(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string encoded;
  for (std::size_t at = 0; at < bytes.size(); at += 3) {
    std::uint32_t group = 0;
    std::size_t count = std::min<std::size_t>(3, bytes.size() - at);
    for (std::size_t i = 0; i < 3; ++i) {
      group = group << 8 | (i < count ? static_cast<unsigned char>(bytes[at + i]) : 0u);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      encoded.push_back(i <= count ? kAlphabet[(group >> (18 - 6 * i)) & 0x3f] : '=');
    }
  }
  return encoded;
}

// Pieces from all over `text`, any of which would show a copy of it.
std::vector<std::string> SamplesOf(const std::string& text) {
  std::vector<std::string> samples;
  for (std::size_t i = 0; i < kSamples; ++i) {
    samples.push_back(text.substr((text.size() - kSampleSize) * i / (kSamples - 1), kSampleSize));
  }
  return samples;
}

// Where in `pid`'s readable memory any of `samples` lies: one line each, empty for none.
std::string FindInMemory(pid_t pid, const std::vector<std::string>& samples) {
  const std::string proc = "/proc/" + std::to_string(pid);
  UniqueFd memory(open((proc + "/mem").c_str(), O_RDONLY | O_CLOEXEC));
  if (memory.Get() < 0) return "cannot open " + proc + "/mem: " + std::strerror(errno);
  std::ifstream maps(proc + "/maps");
  std::string found, line;
  constexpr std::size_t kChunk = 1 << 20;
  std::string chunk;
  while (std::getline(maps, line)) {
    std::istringstream fields(line);
    std::string range, permissions;
    fields >> range >> permissions;
    if (permissions.empty() || permissions[0] != 'r' || line.ends_with("[vvar]") ||
        line.ends_with("[vsyscall]")) {
      continue;
    }
    std::uintptr_t start = std::stoull(range.substr(0, range.find('-')), nullptr, 16);
    std::uintptr_t end = std::stoull(range.substr(range.find('-') + 1), nullptr, 16);
    // The sanitizers' shadow memory: terabytes reserved, holding no byte of the program's
    // data, and far too much to read.
    if (end - start > kLargestScanned) continue;
    // Chunks overlap by a sample, so that none is missed where two meet.
    for (std::uintptr_t at = start; at < end; at += kChunk - kSampleSize) {
      chunk.resize(std::min<std::uintptr_t>(kChunk, end - at));
      ssize_t got = pread(memory.Get(), chunk.data(), chunk.size(), static_cast<off_t>(at));
      if (got <= 0) break;
      chunk.resize(static_cast<std::size_t>(got));
      for (std::size_t i = 0; i < samples.size(); ++i) {
        std::size_t hit = chunk.find(samples[i]);
        if (hit == std::string::npos) continue;
        std::ostringstream where;
        where << "sample " << i << " at 0x" << std::hex << at + hit << " in " << line << "\n";
        found += where.str();
      }
      if (at + chunk.size() >= end) break;
    }
  }
  return found;
}

// The lines of FindInMemory's `found` whose mapping a core dump would hold: one without
// "dd" (MADV_DONTDUMP) among its smaps VmFlags. The stack is left out: in an unoptimised
// build the rules' vectors in flight, a block or two of the text, are spilled there.
std::string HitsInDumpedMappings(pid_t pid, const std::string& found) {
  std::istringstream smaps(ReadFile("/proc/" + std::to_string(pid) + "/smaps").value_or(""));
  std::vector<std::string> dumped;  // the ranges, "start-end", of the mappings a dump holds
  std::string range, line;
  while (std::getline(smaps, line)) {
    std::istringstream fields(line);
    std::string first;
    fields >> first;
    if (first == "VmFlags:") {
      if ((line + " ").find(" dd ") == std::string::npos) dumped.push_back(range);
    } else if (first.find('-') != std::string::npos && !first.ends_with(':')) {
      range = first;
    }
  }
  std::istringstream hits(found);
  std::string in_dumped;
  while (std::getline(hits, line)) {
    std::size_t at = line.find(" in ");
    if (at == std::string::npos || line.ends_with("[stack]")) continue;
    std::string hit_range = line.substr(at + 4, line.find(' ', at + 4) - (at + 4));
    if (std::find(dumped.begin(), dumped.end(), hit_range) != dumped.end())
      in_dumped += line + "\n";
  }
  return in_dumped;
}

// FindInMemory, again and again until the last of `samples` shows up, as it does once the copy
// they were taken from (the text being read, say) is whole; `whole` is false when it did not
// within the bound.
struct Scan {
  bool whole;
  std::string found;
};

Scan ScanUntilWhole(pid_t pid, const std::vector<std::string>& samples) {
  const std::string last = "sample " + std::to_string(kSamples - 1) + " ";
  Scan scan{false, ""};
  scan.whole = PollUntil(
      [&] {
        scan.found = FindInMemory(pid, samples);
        return scan.found.find(last) != std::string::npos;
      },
      kBound);
  return scan;
}

std::optional<pid_t> ChildOf(pid_t parent) {
  for (pid_t pid : ListPids()) {
    auto stat = ReadProcStat(pid);
    if (stat && stat->ppid == parent && stat->state != 'Z') return pid;
  }
  return std::nullopt;
}

enum class Peer { kX11, kTerminal };

struct MemoryCase {
  const char* name;
  Peer peer;
  std::size_t size;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

class ForegroundMemoryTest : public XvfbTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(ForegroundMemoryTest, HoldsNoCopyOfTheTextWhileTheCommandRuns) {
  const MemoryCase& c = GetParam();
  const std::string text = UniqueText(c.size, static_cast<std::uint32_t>(c.size));
  std::vector<std::string> samples = SamplesOf(text);
  // The terminal's sequence is the text in base64: a copy too.
  if (c.peer != Peer::kX11) {
    for (std::string& sample : SamplesOf(Base64Of(text))) samples.push_back(sample);
  }

  TempDir dir;
  const std::string ran = dir.File("ran");
  int input[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  UniqueFd input_read(input[0]), input_write(input[1]);
  Pty pty;
  std::vector<std::string> args = {"touch " + Quoted(ran) + "; exec sleep 60"};
  RunOptions options = c.peer == Peer::kX11
                           ? ClipinOptions(args, StdinFd{input_read.Get()})
                           : ClipinInTerminal(pty, StdinFd{input_read.Get()}, args);
  options.hang_bound = kBound;
  BackgroundProcess clipin(std::move(options));
  input_read.Reset();

  // The scan finds the text while clipin still reads it: it would find a copy.
  ASSERT_EQ(write(input_write.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Its last sample once all of it has been read.
  Scan while_reading = ScanUntilWhole(clipin.Pid(), samples);
  EXPECT_TRUE(while_reading.whole) << "the scan does not see the text being read:\n"
                                   << while_reading.found;
  // A crash while it reads (SIGQUIT, SIGSEGV) would leave it in a core file otherwise.
  EXPECT_EQ(HitsInDumpedMappings(clipin.Pid(), while_reading.found), "")
      << "the text as it is read is not left out of core dumps";

  input_write.Reset();
  ASSERT_TRUE(PollUntil([&] { return FileExists(ran); }, kBound)) << clipin.ErrSoFar();
  std::optional<pid_t> command = ChildOf(clipin.Pid());
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(FindInMemory(clipin.Pid(), samples), "") << "copies of the text in the foreground";
  kill(*command, SIGKILL);
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 0));
  if (c.peer == Peer::kX11) {
    EXPECT_EQ(Paste().out, text);
  } else {
    EXPECT_EQ(Osc52TextIn(pty.Received()), text);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, ForegroundMemoryTest,
                         ::testing::Values(MemoryCase{"x11_1_KB", Peer::kX11, 1000},
                                           MemoryCase{"x11_64_KiB", Peer::kX11, 64 * 1024},
                                           MemoryCase{"x11_1_MiB", Peer::kX11, 1024 * 1024},
                                           MemoryCase{"terminal_1_KB", Peer::kTerminal, 1000},
                                           MemoryCase{"terminal_64_KiB", Peer::kTerminal,
                                                      64 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

// The terminal's sequence is the text in base64, made once the text is read: while clipin
// waits for a terminal that does not read, that copy too is left out of core dumps.
TEST(TerminalSequenceMemoryTest, IsLeftOutOfCoreDumps) {
  const std::string text = UniqueText(64 * 1024, 11);
  const std::vector<std::string> samples = SamplesOf(Base64Of(text));
  Pty stalled(PtyMode::kRaw, /*reads=*/false);
  RunOptions options = ClipinInTerminal(stalled, StdinBytes{text});
  options.hang_bound = kBound;
  BackgroundProcess clipin(std::move(options));
  // The sequence lives for as long as clipin waits for the terminal: its bound on a peer.
  Scan sequence = ScanUntilWhole(clipin.Pid(), samples);
  ASSERT_TRUE(sequence.whole) << "the scan does not see the sequence:\n" << sequence.found;
  EXPECT_EQ(HitsInDumpedMappings(clipin.Pid(), sequence.found), "")
      << "the terminal's sequence is not left out of core dumps";
  RunResult result = clipin.Wait();
  EXPECT_TRUE(ExitedWith(result, 1)) << "a terminal that never reads must fail the run";
}

class ServerMemoryTest : public XvfbTest {};

// The text rules pack what they keep at the start of each read: what a read held after the
// first Ctrl-Z stays behind it in the block, which the server shares. It is cleared: the
// server keeps the text and nothing else of the input.
TEST_F(ServerMemoryTest, HoldsNothingOfTheInputAfterTheCtrlZ) {
  const std::string hidden = UniqueText(8 * 1024, 29);
  RunResult run = RunClipin("visible part\x1a" + hidden);
  EXPECT_TRUE(ExitedWith(run, 0));
  std::vector<pid_t> servers;
  ASSERT_TRUE(PollUntil([&] { return (servers = FindServers()).size() == 1; }, kBound));
  EXPECT_EQ(FindInMemory(servers.front(), SamplesOf(hidden)), "")
      << "what came after the Ctrl-Z is in the server's memory";
  EXPECT_EQ(Paste().out, "visible part");
}

}  // namespace
}  // namespace clipin_test
