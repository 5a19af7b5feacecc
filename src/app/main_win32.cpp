// clipin.exe: standard input to the clipboard, then the one argument as a command.
#include "app/run_sequence.h"

// The wide entry: the C runtime splits the wide command line by the same rules
// as the narrow one, and nothing passes through the ANSI code page.
int wmain(int argc, wchar_t** argv) { return RunClipin(argc, argv); }
