// Handing the text to the display's clipboard manager, by freedesktop's SAVE_TARGETS.
#pragma once

#include <xcb/xcb.h>

#include "clipboard/posix/deadline.h"

struct X11Selection;

// When CLIPBOARD_MANAGER has an owner, asks it for its TARGETS, into the
// property of that name on our window. A manager saves only when it lists
// SAVE_TARGETS there: history tools own the selection too (xfce4-clipman does,
// and answers nothing), and asking one of them to save would hold an ended
// session for a handover that never comes. False when the display has no
// manager, or the X server did not say before the deadline.
bool AskClipboardManagerForTargets(const X11Selection& selection, const Deadline& deadline);

// Whether `notify` is the manager's answer to that question, whatever it says.
bool IsClipboardManagerTargetsAnswer(const X11Selection& selection,
                                     const xcb_selection_notify_event_t& notify);

// Whether the answer lists SAVE_TARGETS: reads the property (and deletes it)
// within the deadline. A refusal, or a list without it, says the manager does
// not save.
bool ClipboardManagerSaves(const X11Selection& selection,
                           const xcb_selection_notify_event_t& answer, const Deadline& deadline);

// Asks the manager to save CLIPBOARD in every text target we offer: the targets
// go in a property of our window, and the manager converts them (MULTIPLE, INCR
// for large texts) from us like any paste client, then takes CLIPBOARD over and
// offers what it got under the same targets. Our SelectionClear then ends the
// server, as for any next owner. Its answer to SAVE_TARGETS ends nothing: any
// client could send a false one; it only tells an ended session that it need
// not wait for the manager any longer.
void AskClipboardManagerToSave(const X11Selection& selection);

// Whether `notify` is the manager's answer to SAVE_TARGETS, whatever it says.
bool IsClipboardManagerSaveAnswer(const X11Selection& selection,
                                  const xcb_selection_notify_event_t& notify);
