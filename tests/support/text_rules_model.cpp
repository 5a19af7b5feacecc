// The byte-by-byte model of the text rules, for the unit tests and the capture fuzzer alike.
#include "support/text_rules_model.h"

namespace clipin_test {

std::string ModelOfRules(std::string_view input) {
  std::string kept;
  for (char byte : input) {
    if (byte == '\x1a') break;
    if (byte != '\r' && byte != '\0') kept += byte;
  }
  return kept;
}

}  // namespace clipin_test
