// The command step: the one argument run through the shell once the text is on the clipboard.
#pragma once

#include "common/failure.h"

// A command line as this platform's users would give one, for the message that asks for one
// quoted: "notify-send copied", or on Windows "notepad notes.txt".
const char* ExampleCommandLine();

// How the command step ended, for the entry.
struct CommandRun {
  // No process could be started for the command ("cannot run the command").
  Outcome failure;
  // The command was ended by SIGINT or SIGQUIT, as by Ctrl-C at a terminal:
  // the entry ends by the same signal. 0 otherwise, and always on Windows.
  int interrupted_by = 0;
};

// With exactly one argument (argument_count == 2), runs it unchanged as
// `/bin/sh -c -- <argument>`, so that an argument starting with '-' is a
// command line and never an option of the shell, and waits for it. As with
// system(), SIGINT and SIGQUIT are ignored while it runs, and the command
// starts with the caller's signal dispositions and mask. Its own status is not
// ours to report. Any other count runs nothing.
CommandRun RunCommandArgument(int argument_count, char** arguments);

// The same on Windows, from the wide command line, through _wsystem: the
// argument reaches %COMSPEC% /c as typed, characters outside the ANSI code page
// included. Fails when no interpreter could be started.
CommandRun RunCommandArgument(int argument_count, wchar_t** arguments);
