// The command step: the one argument run through the shell once the text is on the clipboard.
#pragma once

#include "common/failure.h"

// With exactly one argument (argument_count == 2), passes it unchanged to the
// platform's system() and waits for it; the command's own status is not ours
// to report. Any other count runs nothing. Fails ("cannot run the command")
// only when no interpreter could be started at all.
Outcome RunCommandArgument(int argument_count, char** arguments);

// The same on Windows, from the wide command line, through _wsystem: the
// argument reaches %COMSPEC% /c as typed, characters outside the ANSI code page
// included.
Outcome RunCommandArgument(int argument_count, wchar_t** arguments);
