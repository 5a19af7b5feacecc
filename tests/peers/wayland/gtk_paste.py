#!/usr/bin/python3
# GTK 3 paste client for clipin's tests: a Wayland-native window that reads CLIPBOARD.
"""Usage: gtk_paste.py [TYPE]

Maps a window, and once it has the keyboard focus (a Wayland client is given the selection
only then) prints CLIPBOARD's text as Gtk.Clipboard.wait_for_text gives it, in UTF-8; with
TYPE, the raw bytes of that type from wait_for_contents. Run it with GDK_BACKEND=wayland.

Exit 0 on success; 2 when there is no text or no such type. A watchdog ends a stuck run
(exit 1 with a traceback): GTK waits inside C for the owner.
"""

import faulthandler
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402

READ_GUARD_SECONDS = 60


def read(target):
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    if target is None:
        text = clipboard.wait_for_text()
        if text is None:
            print("gtk_paste: no text on CLIPBOARD", file=sys.stderr)
            return 2
        data = text.encode("utf-8", "surrogatepass")
    else:
        contents = clipboard.wait_for_contents(Gdk.Atom.intern(target, False))
        if contents is None or contents.get_length() < 0:
            print("gtk_paste: CLIPBOARD has no %s" % target, file=sys.stderr)
            return 2
        data = contents.get_data()
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()
    return 0


def main(argv):
    if len(argv) > 1:
        print(__doc__, file=sys.stderr)
        return 64
    faulthandler.dump_traceback_later(READ_GUARD_SECONDS, exit=True)
    status = []
    window = Gtk.Window(title="gtk_paste")
    window.set_default_size(200, 100)

    def on_focus(_widget, _event):
        if not status:
            status.append(read(argv[0] if argv else None))
            Gtk.main_quit()
        return False

    window.connect("focus-in-event", on_focus)
    window.show_all()
    Gtk.main()
    return status[0] if status else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
