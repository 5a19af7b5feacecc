// The captured text's block on Linux: its pages, its one mapping and its exclusion from dumps.
#include "capture/captured_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

struct Mapping {
  std::uintptr_t start = 0;
  std::uintptr_t end = 0;
  std::string flags;  // smaps' VmFlags: "dd" out of dumps, "hg" and "nh" large pages or none
};

// The mapping that holds `address`, as /proc/self/smaps tells it.
Mapping MappingHolding(const void* address) {
  const auto wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  Mapping found;
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t start = 0;
    std::uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= wanted && wanted < end;
      if (inside) found = {start, end, ""};
    } else if (inside && line.starts_with("VmFlags:")) {
      found.flags = line.substr(8) + " ";
    }
  }
  return found;
}

bool HasFlag(const Mapping& mapping, const std::string& flag) {
  return mapping.flags.find(" " + flag + " ") != std::string::npos;
}

void Fill(CapturedText& text, std::size_t count, char byte) {
  ASSERT_TRUE(text.Reserve(count));
  std::memset(text.Tail(), byte, count);
  text.Commit(count);
}

// A block that gives up large pages halfway still grows by moving whole (mremap takes one
// mapping only), keeps what it held, and stays out of core dumps from its first byte on.
TEST(CapturedText, TurnsToSmallPagesAsOneMappingOutOfDumps) {
  CapturedText text;
  Fill(text, 6 * 1024 * 1024, 'a');
  Mapping large = MappingHolding(text.View().data());
  EXPECT_TRUE(HasFlag(large, "hg")) << large.flags;
  text.UseSmallPages();
  Fill(text, 40 * 1024 * 1024, 'b');
  std::string_view view = text.View();
  Mapping small = MappingHolding(view.data());
  EXPECT_LE(small.start, reinterpret_cast<std::uintptr_t>(view.data()));
  EXPECT_GE(small.end, reinterpret_cast<std::uintptr_t>(view.data()) + view.size() + text.Room());
  EXPECT_TRUE(HasFlag(small, "dd")) << small.flags;
  EXPECT_TRUE(HasFlag(small, "nh")) << small.flags;
  EXPECT_FALSE(HasFlag(small, "hg")) << small.flags;
  EXPECT_EQ(view.find_first_not_of('a'), 6u * 1024 * 1024);
  EXPECT_EQ(view.find_first_not_of('b', 6u * 1024 * 1024), std::string_view::npos);
  EXPECT_EQ(view.size(), 46u * 1024 * 1024);
}

}  // namespace
