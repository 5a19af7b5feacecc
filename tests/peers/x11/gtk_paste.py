#!/usr/bin/python3
# GTK paste client for clipin's tests: reads CLIPBOARD as text, the way a GTK application does.
"""Usage: gtk_paste.py 3|4    print CLIPBOARD's text as GTK 3 or GTK 4 reads it, in UTF-8

GTK picks the target and decodes the reply itself (GTK 3: Gtk.Clipboard.wait_for_text,
GTK 4: Gdk.Clipboard.read_text_async). Exit 0 with the text; 2 when GTK gives none.
A watchdog ends a stuck run (exit 1 with a traceback).
"""

import faulthandler
import sys

import gi

READ_GUARD_SECONDS = 60


def read_gtk3():
    gi.require_version("Gtk", "3.0")
    gi.require_version("Gdk", "3.0")
    from gi.repository import Gdk, Gtk

    Gtk.init(None)
    return Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text()


def read_gtk4():
    gi.require_version("Gtk", "4.0")
    gi.require_version("Gdk", "4.0")
    from gi.repository import Gdk, GLib, Gtk

    Gtk.init()
    loop = GLib.MainLoop()
    result = []

    def done(clipboard, outcome):
        try:
            result.append(clipboard.read_text_finish(outcome))
        except GLib.Error as error:
            print(error.message, file=sys.stderr)
            result.append(None)
        loop.quit()

    Gdk.Display.get_default().get_clipboard().read_text_async(None, done)
    loop.run()
    return result[0]


def main(argv):
    if argv not in (["3"], ["4"]):
        print(__doc__, file=sys.stderr)
        return 64
    faulthandler.dump_traceback_later(READ_GUARD_SECONDS, exit=True)
    text = read_gtk3() if argv == ["3"] else read_gtk4()
    if text is None:
        return 2
    sys.stdout.buffer.write(text.encode("utf-8", "surrogatepass"))
    sys.stdout.buffer.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
