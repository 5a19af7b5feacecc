// clipin: standard input to the clipboard, then the one argument as a command.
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

int main(int argc, char** argv) {
  {
    TClipboard clipboard;
    CapturedText text;
    if (auto failure = CaptureInput(text)) return Fail(*failure);
    if (auto failure = PutClipboardText(clipboard, text.View())) return Fail(*failure);
  }
  if (auto failure = RunCommandArgument(argc, argv)) return Fail(*failure);
  return 0;
}
