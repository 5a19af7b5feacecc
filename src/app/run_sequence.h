// The run sequence, for both entries: the POSIX main and the wide Windows wmain.
#pragma once

#include <new>

#include "app/run_command.h"
#include "capture/capture_input.h"
#include "clipboard/clipboard.h"
#include "common/failure.h"

inline int Fail(const Failure& failure) {
  ReportFailure(failure);
  return 1;
}

// Standard input to the clipboard, then the one argument as a command.
template <typename Char>
int RunClipin(int argc, Char** argv) try {
  {
    TClipboard clipboard;
    CapturedText text;
    if (auto failure = CaptureInput(text)) return Fail(*failure);
    if (auto failure = PutClipboardText(clipboard, text)) return Fail(*failure);
  }
  if (auto failure = RunCommandArgument(argc, argv)) return Fail(*failure);
  return 0;
} catch (const std::bad_alloc&) {
  // The text's own growth reports this as a value; this catches the small
  // allocations around it when memory is that short.
  return Fail(Failure{"out of memory", ""});
}
