// SAVE_TARGETS: the manager's TARGETS asked first, then ConvertSelection on CLIPBOARD_MANAGER with
// the targets to save listed on our window.
#include "clipboard/x11/x11_clipboard_manager.h"

#include <algorithm>
#include <cstdlib>
#include <span>

#include "clipboard/x11/x11_connection.h"
#include "clipboard/x11/x11_selection.h"

namespace {

// More than any manager lists; the question is only whether SAVE_TARGETS is among them.
constexpr std::uint32_t kTargetWordsToRead = 1024;

bool IsManagerAnswer(const X11Selection& selection, const xcb_selection_notify_event_t& notify,
                     xcb_atom_t target) {
  return notify.requestor == selection.window &&
         notify.selection == selection.atoms.clipboard_manager && notify.target == target;
}

}  // namespace

bool AskClipboardManagerForTargets(const X11Selection& selection, const Deadline& deadline) {
  xcb_connection_t* connection = selection.connection;
  const X11Atoms& atoms = selection.atoms;
  auto cookie = xcb_get_selection_owner(connection, atoms.clipboard_manager);
  X11Reply<xcb_get_selection_owner_reply_t> reply(nullptr, &std::free);
  if (!WaitForReplyBefore(connection, cookie.sequence, reply, deadline).Done() ||
      reply->owner == XCB_NONE) {
    return false;
  }
  // Our own time, as for SAVE_TARGETS: the manager stamps what follows with it.
  xcb_convert_selection(connection, selection.window, atoms.clipboard_manager, atoms.targets,
                        atoms.targets, selection.acquired);
  xcb_flush(connection);
  return true;
}

bool IsClipboardManagerTargetsAnswer(const X11Selection& selection,
                                     const xcb_selection_notify_event_t& notify) {
  return IsManagerAnswer(selection, notify, selection.atoms.targets);
}

bool ClipboardManagerSaves(const X11Selection& selection,
                           const xcb_selection_notify_event_t& answer, const Deadline& deadline) {
  if (answer.property == XCB_NONE) return false;
  xcb_connection_t* connection = selection.connection;
  auto cookie = xcb_get_property(connection, 1, selection.window, answer.property, XCB_ATOM_ATOM, 0,
                                 kTargetWordsToRead);
  X11Reply<xcb_get_property_reply_t> reply(nullptr, &std::free);
  if (WaitForReplyBefore(connection, cookie.sequence, reply, deadline).TimedOut()) {
    xcb_discard_reply(connection, cookie.sequence);
    return false;
  }
  if (!reply || reply->format != 32) return false;
  std::span<const xcb_atom_t> targets(
      static_cast<const xcb_atom_t*>(xcb_get_property_value(reply.get())),
      xcb_get_property_value_length(reply.get()) / 4);
  return std::ranges::find(targets, selection.atoms.save_targets) != targets.end();
}

void AskClipboardManagerToSave(const X11Selection& selection) {
  xcb_connection_t* connection = selection.connection;
  const X11Atoms& atoms = selection.atoms;
  X11TextTargetList targets = X11TextTargets(atoms, selection.encoding);
  // The property's name is ours to choose; the target's own name says what it holds.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, selection.window, atoms.save_targets,
                      XCB_ATOM_ATOM, 32, targets.size, targets.data());
  // Our own time: the manager stamps its requests and its taking of CLIPBOARD
  // with it, which our server accepts as later than its own.
  xcb_convert_selection(connection, selection.window, atoms.clipboard_manager, atoms.save_targets,
                        atoms.save_targets, selection.acquired);
  xcb_flush(connection);
}

bool IsClipboardManagerSaveAnswer(const X11Selection& selection,
                                  const xcb_selection_notify_event_t& notify) {
  return IsManagerAnswer(selection, notify, selection.atoms.save_targets);
}
