#!/usr/bin/python3
# Tk paste client for clipin's tests: reads CLIPBOARD as one target, or owns it with a text.
"""Usage: tk_paste.py [TARGET]     print CLIPBOARD as TARGET (default STRING) as raw bytes
       tk_paste.py --own TEXT   own CLIPBOARD with TEXT, print "ready", serve until killed
       tk_paste.py --focused [TARGET]
                                read as above from a window of our own once it has the
                                focus (wlroots' Xwayland answers only focused X clients)

Exit 0 on success; 2 when the owner refuses the target or nobody owns CLIPBOARD.
A watchdog thread ends a stuck run (exit 1 with a traceback): Python signal handlers
cannot run while Tk waits inside C for the owner.
"""

import faulthandler
import re
import sys
import tkinter

READ_GUARD_SECONDS = 60
OWN_GUARD_SECONDS = 300
HEX_BYTES = re.compile(r"(0x[0-9a-f]{1,2} )+")


def to_bytes(text, target):
    # Tk decodes a reply by its type: STRING and TEXT as Latin-1, UTF8_STRING as UTF-8,
    # and any other 8-bit type into a list of "0x.." numbers, one a byte. All three map
    # back to the bytes sent. Which type answers a target other than STRING or
    # UTF8_STRING is the owner's choice; a text holding a character above U+00FF and
    # not looking like such a list decodes right whichever it picks.
    if target == "STRING":
        return text.encode("latin-1")
    if target == "UTF8_STRING":
        return text.encode("utf-8", "surrogatepass")
    if HEX_BYTES.fullmatch(text):
        return bytes(int(number, 16) for number in text.split())
    if any(ord(c) > 0xFF for c in text):
        return text.encode("utf-8", "surrogatepass")
    return text.encode("latin-1")


def read(root, target):
    try:
        value = root.selection_get(selection="CLIPBOARD", type=target)
    except tkinter.TclError as error:
        print(error, file=sys.stderr)
        return 2
    if target == "TARGETS":
        names = root.tk.splitlist(value)
        sys.stdout.buffer.write("".join(name + "\n" for name in names).encode("utf-8"))
    elif target == "TIMESTAMP":
        sys.stdout.buffer.write(str(value).strip().encode("ascii"))
    else:
        sys.stdout.buffer.write(to_bytes(str(value), target))
    sys.stdout.buffer.flush()
    return 0


def own(root, text):
    root.clipboard_clear()
    root.clipboard_append(text)
    # update() syncs with the server, so the ownership is in place before "ready".
    root.update()
    print("ready", flush=True)
    root.mainloop()
    return 0


def read_when_focused(root, target):
    status = []

    def on_focus(event):
        if not status:
            status.append(read(root, target))
            root.quit()

    root.geometry("200x100")
    root.bind("<FocusIn>", on_focus)
    root.mainloop()
    return status[0]


def main(argv):
    own_mode = len(argv) == 2 and argv[0] == "--own"
    focused_mode = len(argv) in (1, 2) and argv[0] == "--focused"
    if not own_mode and not focused_mode and len(argv) > 1:
        print(__doc__, file=sys.stderr)
        return 64
    faulthandler.dump_traceback_later(OWN_GUARD_SECONDS if own_mode else READ_GUARD_SECONDS,
                                      exit=True)
    root = tkinter.Tk()
    if focused_mode:
        return read_when_focused(root, argv[1] if len(argv) == 2 else "STRING")
    root.withdraw()
    if own_mode:
        return own(root, argv[1])
    return read(root, argv[0] if argv else "STRING")


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
