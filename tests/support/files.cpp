// Whole files read into memory.
#include "support/files.h"

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace clipin_test {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

bool FileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

}  // namespace clipin_test
