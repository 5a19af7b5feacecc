// The run sequence, for both entries: the Linux main and the wide Windows wmain.
#pragma once

#include <new>
#include <optional>
#include <string>

#include "app/process_setup.h"
#include "app/run_command.h"
#include "app/typing_hint.h"
#include "app/usage.h"
#include "capture/capture_input.h"
#include "clipboard/clipboard.h"
#include "common/failure.h"

inline int Fail(const Failure& failure) {
  ReportFailure(failure);
  return 1;
}

inline int Show(std::string_view text) {
  if (auto failure = WriteStandardOutput(text)) return Fail(*failure);
  return 0;
}

// Standard input to the clipboard, then the one argument as a command.
template <typename Char>
int RunClipin(int argc, Char** argv) try {
  SetUpProcess();
  // Before any input is read or the clipboard touched.
  if (IsOnlyArgument(argc, argv, "--help")) return Show(UsageText());
  if (IsOnlyArgument(argc, argv, "--version")) return Show(VersionText());
  if (const char* hint = TypingHint()) ReportNotice(hint);
  {
    TClipboard clipboard;
    // Its storage is cleared as it goes: the process that waits for the
    // command holds no copy of the text.
    CapturedText text;
    std::optional<InputCut> cut;
    if (auto failure = CaptureInput(text, &cut)) return Fail(*failure);
    if (auto failure = PutClipboardText(clipboard, text)) return Fail(*failure);
    // The rule stands, but a binary file or a stray Ctrl-Z would otherwise cut the text
    // without a word.
    if (cut) ReportNotice("the text ends at the first Ctrl-Z", InputCutReason(*cut));
  }
  if (argc > 2) {
    ReportNotice("no command ran", std::to_string(argc - 1) +
                                       " arguments given; quote the command line as one, as "
                                       "in clipin \"" +
                                       ExampleCommandLine() + "\"");
  }
  CommandRun run = RunCommandArgument(argc, argv);
  if (run.failure) return Fail(*run.failure);
  if (run.interrupted_by != 0) EndBySignal(run.interrupted_by);
  return 0;
} catch (const std::bad_alloc&) {
  // The text's own growth reports this as a value; this catches the small
  // allocations around it when memory is that short.
  return Fail(Failure{"out of memory", ""});
}
