// The platform's raw read of standard input, in binary.
#pragma once

#include <cstddef>

// Reads at most `size` bytes from standard input into `buffer`. Returns the
// number read, 0 at end of input, or -1 with errno set; interrupted reads and
// a non-blocking input with no data yet are waited out, never reported.
long ReadStandardInput(char* buffer, std::size_t size);

// Whether standard input is typed: a terminal, or on Windows a console, where a
// Ctrl-Z is how the user may end the text.
bool StandardInputIsTyped();

// The bytes left to read when standard input is a regular file (redirected
// from one), so that the text's block can be made once, at its size; 0 when
// that is not known: pipes, terminals, devices.
std::size_t StandardInputLength();
