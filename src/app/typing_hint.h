// The hint shown when the text is to be typed at a terminal.
#pragma once

// The hint's text when standard input and standard error are both a
// terminal, so that someone who typed `clipin` and sees nothing learns that
// it waits for them, and how to end the text; null when either is redirected,
// as in every script.
const char* TypingHint();
