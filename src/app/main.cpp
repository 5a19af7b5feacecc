// clipin: standard input to the clipboard, then the one argument as a command.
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

int main(int argc, char** argv) try {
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
