// The order of the back ends as the README, the man page and the package's description give it.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "clipboard/back_ends.h"

namespace {

struct Document {
  const char* path;  // from the source tree's root
  // The part that names the back ends: from `begins` up to `ends`.
  const char* begins;
  const char* ends;
};

const Document kDocuments[] = {
    {"README.md", "| order | when | clipboard |", "\n\n"},
    {"doc/clipin.1.in", ".SS Which clipboard", "\n.PP"},
    {"debian/control", "\nDescription:", "chosen at each run"},
};

void PrintTo(const Document& document, std::ostream* out) { *out << document.path; }

std::string Part(const Document& document) {
  std::ifstream file(std::string(CLIPIN_SOURCE_DIR) + "/" + document.path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(file), {}};
  std::size_t begin = text.find(document.begins);
  if (begin == std::string::npos) return {};
  std::size_t end = text.find(document.ends, begin + 1);
  return text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class DocumentedOrderTest : public ::testing::TestWithParam<Document> {};

// Each back end is first named after the one before it in the table.
TEST_P(DocumentedOrderTest, NamesTheBackEndsInTheTablesOrder) {
  const std::string part = Part(GetParam());
  ASSERT_FALSE(part.empty()) << GetParam().path << " lacks " << GetParam().begins;
  std::size_t previous = 0;
  const char* previous_name = "its start";
  for (const ClipboardBackEnd& back_end : PlatformBackEnds()) {
    std::size_t at = part.find(back_end.name);
    ASSERT_NE(at, std::string::npos) << GetParam().path << " does not name " << back_end.name;
    EXPECT_GT(at, previous) << GetParam().path << " names " << back_end.name << " before "
                            << previous_name;
    previous = at;
    previous_name = back_end.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, DocumentedOrderTest, ::testing::ValuesIn(kDocuments),
                         [](const auto& info) {
                           std::string name = info.param.path;
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

}  // namespace
