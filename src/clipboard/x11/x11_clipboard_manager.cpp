// SAVE_TARGETS: ConvertSelection on CLIPBOARD_MANAGER, the targets to save listed on our window.
#include "clipboard/x11/x11_clipboard_manager.h"

#include <cstdlib>

#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_selection.h"

bool AskClipboardManagerToSave(const X11Selection& selection, const Deadline& deadline) {
  xcb_connection_t* connection = selection.connection;
  const X11Atoms& atoms = selection.atoms;
  auto cookie = xcb_get_selection_owner(connection, atoms.clipboard_manager);
  X11Reply<xcb_get_selection_owner_reply_t> reply(nullptr, &std::free);
  if (!WaitForReplyBefore(connection, cookie.sequence, reply, deadline).Done() ||
      reply->owner == XCB_NONE) {
    return false;
  }
  X11TextTargetList targets = X11TextTargets(atoms, selection.encoding);
  // The property's name is ours to choose; the target's own name says what it holds.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, selection.window, atoms.save_targets,
                      XCB_ATOM_ATOM, 32, targets.size, targets.data());
  // Our own time: the manager stamps its requests and its taking of CLIPBOARD
  // with it, which our server accepts as later than its own.
  xcb_convert_selection(connection, selection.window, atoms.clipboard_manager, atoms.save_targets,
                        atoms.save_targets, selection.acquired);
  xcb_flush(connection);
  return true;
}
