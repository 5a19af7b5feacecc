// The platform's raw read of standard input, in binary.
#pragma once

#include <cstddef>

// Reads at most `size` bytes from standard input into `buffer`. Returns the
// number read, 0 at end of input, or -1 with errno set; interrupted reads and
// a non-blocking input with no data yet are waited out, never reported.
long ReadStandardInput(char* buffer, std::size_t size);
