// Reading whole files, for the tests.
#pragma once

#include <optional>
#include <string>

namespace clipin_test {

std::optional<std::string> ReadFile(const std::string& path);
bool FileExists(const std::string& path);

}  // namespace clipin_test
