// Handing the text to the display's clipboard manager, by freedesktop's SAVE_TARGETS.
#pragma once

#include "clipboard/posix/deadline.h"

struct X11Selection;

// When CLIPBOARD_MANAGER has an owner, asks it to save CLIPBOARD in every text
// target we offer: the targets go in a property of our window, and the manager
// converts them (MULTIPLE, INCR for large texts) from us like any paste client,
// then takes CLIPBOARD over and offers what it got under the same targets.
// Our SelectionClear then ends the server, as for any next owner. Its answer
// to SAVE_TARGETS ends nothing: any client could send a false one; it only
// tells an ended session that it need not wait for the manager any longer.
// False when the display has no manager, or it did not say so before the
// deadline.
bool AskClipboardManagerToSave(const X11Selection& selection, const Deadline& deadline);
