// clipin.exe: standard input to the clipboard, then the one argument as a command.
#include <new>

#include "app/run_command.h"
#include "capture/capture_input.h"
#include "clipboard/clipboard.h"
#include "common/failure.h"

namespace {

int Fail(const Failure& failure) {
  ReportFailure(failure);
  return 1;
}

}  // namespace

// The wide entry: the C runtime splits the wide command line by the same rules
// as the narrow one, and nothing passes through the ANSI code page.
int wmain(int argc, wchar_t** argv) try {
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
