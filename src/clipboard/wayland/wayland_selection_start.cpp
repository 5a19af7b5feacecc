// Setting the seat's selection to our source, confirmed by the compositor.
#include "clipboard/wayland/wayland_selection_start.h"

#include "clipboard/back_end.h"
#include "clipboard/wayland/wayland_connection.h"
#include "clipboard/wayland/wayland_data_control.h"

Outcome StartWaylandSelection(WaylandSelection& selection, const std::string& peer,
                              const StartLink& link) {
  // A foreground that has gone has told its caller nothing: nothing may change now. Once the
  // request is out, it races the foreground's end.
  if (!link.CallerWaits()) return CannotOpenClipboard("clipin ended before the server started");
  // Once the compositor has answered, every later reader, the command's
  // included, is sent to our source.
  SetSelection(selection.device, selection.source);
  WaitResult confirmed = RoundTripBefore(selection.display, link.NextWait());
  if (confirmed.TimedOut()) return CannotOpenClipboard(DidNotAnswer(peer));
  if (!confirmed.Done()) return CannotOpenClipboard(WaylandErrorText(selection.display));
  if (selection.finished && !selection.cancelled) {
    return CannotOpenClipboard("the Wayland compositor did not keep clipin's selection");
  }
  return std::nullopt;
}
