// The usage and version texts, and their writing to standard output.
#include "app/usage.h"

#include <cerrno>
#include <cstdio>

// Supplies the help and version texts as views of string literals, valid for the whole run, and
// writes such a text through stdio, handing a failure back as a value for the entry to report.
std::string_view UsageText() {
  return "Usage: producer | clipin [\"command line\"]\n"
         "Puts all of standard input on the clipboard as plain text, then runs the one\n"
         "argument, if given, through the shell (/bin/sh -c; on Windows %COMSPEC% /c) and\n"
         "waits for it. Quote the command line as one argument:\n"
         "  git log -1 | clipin \"notify-send copied\"\n"
         "With two or more arguments nothing runs.\n"
         "\n"
         "Exit status: 0 when the text is on the clipboard and the command, if any, has\n"
         "run, whatever its own status; 1 when clipin's own work failed, said in one line\n"
         "on standard error. A command ended by SIGINT or SIGQUIT (Ctrl-C, Ctrl-\\) ends\n"
         "clipin by the same signal.\n"
         "\n"
         "clipin --help shows this, clipin --version the version.\n";
}

// CLIPIN_VERSION must be a string literal itself, as the three pieces are joined at compile time.
std::string_view VersionText() { return "clipin " CLIPIN_VERSION "\n"; }

Outcome WriteStandardOutput(std::string_view text) {
  // Cleared so that an older error is not reported as this write's reason.
  errno = 0;
  std::size_t written = std::fwrite(text.data(), 1, text.size(), stdout);
  // Short texts may sit in stdio's buffer, so a full disk may show only at the flush; the count
  // catches what fwrite itself could not take.
  if (std::fflush(stdout) != 0 || written != text.size()) {
    return Failure{"cannot write standard output", ErrnoText(errno != 0 ? errno : EIO)};
  }
  return std::nullopt;
}
