#!/usr/bin/python3
# The first client of a headless mutter session: gives the seat a keyboard, then says so.
"""Usage: mutter_keyboard.py NAMES

Headless mutter gives no client the clipboard, nor the keyboard focus, while its seat has no
keyboard. This opens a session on mutter's remote-desktop D-Bus interface, which adds a
virtual keyboard, presses and releases Shift on it, then writes WAYLAND_DISPLAY, DISPLAY and
XAUTHORITY, one a line, to NAMES (whole, by a rename), and keeps the session open until
mutter ends. Exit 1 when mutter's interface does not answer within the guard's time.
"""

import os
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

BUS_NAME = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"
# mutter registers its interface shortly after it starts its first client; 60 s leaves room
# for a busy machine.
GUARD_SECONDS = 60
CALL_MS = 10000
LEFT_SHIFT = 42  # an evdev key code: a key press with no effect on any client


def call(bus, path, interface, method, args=None, reply=None):
    return bus.call_sync(BUS_NAME, path, interface, method, args,
                         GLib.VariantType(reply) if reply else None,
                         Gio.DBusCallFlags.NONE, CALL_MS, None)


def open_session(bus):
    deadline = time.monotonic() + GUARD_SECONDS
    while True:
        try:
            return call(bus, "/org/gnome/Mutter/RemoteDesktop", BUS_NAME, "CreateSession",
                        reply="(o)").unpack()[0]
        except GLib.Error as error:
            if time.monotonic() > deadline:
                raise SystemExit("mutter_keyboard: no remote-desktop session: %s" % error)
            time.sleep(0.1)


def main(argv):
    if len(argv) != 1:
        print(__doc__, file=sys.stderr)
        return 64
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    session = open_session(bus)
    call(bus, session, SESSION, "Start")
    for pressed in (True, False):
        call(bus, session, SESSION, "NotifyKeyboardKeycode",
             GLib.Variant("(ub)", (LEFT_SHIFT, pressed)))
    names = argv[0]
    with open(names + ".new", "w") as out:
        for name in ("WAYLAND_DISPLAY", "DISPLAY", "XAUTHORITY"):
            out.write(os.environ.get(name, "") + "\n")
    os.rename(names + ".new", names)
    # The virtual keyboard lasts as long as this client's session.
    GLib.MainLoop().run()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
