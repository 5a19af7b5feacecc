// Small texts the tests build: shell words for commands, and names for parameterised tests.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>

namespace clipin_test {

// Temp paths hold no quote, so single quotes are enough for the shell.
inline std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// `text` with every `name` in it replaced by `value`.
inline std::string Substitute(std::string text, const std::string& name, const std::string& value) {
  for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at)) {
    text.replace(at, name.size(), value);
    at += value.size();
  }
  return text;
}

// A test name GoogleTest accepts, made of `text` ("text/plain;charset=utf-8"):
// everything but letters and digits becomes "_".
inline std::string AsTestName(std::string text) {
  std::replace_if(
      text.begin(), text.end(), [](unsigned char c) { return !std::isalnum(c); }, '_');
  return text;
}

}  // namespace clipin_test
