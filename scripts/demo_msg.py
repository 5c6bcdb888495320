#!/usr/bin/env python3
"""Stored message files (N.MSG) for scripts/demo.sh and the quick-start
test: reads them for the demo's report and the checks (tovak-post writes
them). Works on the bytes of the file (a 190-byte header, the text, a zero
byte), not through tovak.

  demo_msg.py show FILE              the header and the text, one line each
  demo_msg.py find DIR SUBJECT       the message files of DIR with that
                                     subject, one a line; exit 1 when none
"""
import os
import re
import struct
import sys

ATTRS = ["private", "crash", "received", "sent", "attach", "transit", "orphan",
         "kill", "local", "hold", "bit10", "freq", "bit12", "bit13", "bit14", "bit15"]


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 190:
        return None
    h = data[:190]
    (_read, dest_node, orig_node, _cost, orig_net, dest_net, _dw, _tw,
     _da, _ta, _reply, attr, _next) = struct.unpack("<HHHHHHHHHHHHH", h[164:190])
    text = data[190:].split(b"\0", 1)[0].decode("latin-1")
    return {
        "from": cstr(h[0:36]), "to": cstr(h[36:72]), "subject": cstr(h[72:144]),
        "date": cstr(h[144:164]), "orig": "%d/%d" % (orig_net, orig_node),
        "dest": "%d/%d" % (dest_net, dest_node),
        "attr": [ATTRS[i] for i in range(16) if attr & (1 << i)],
        "lines": [l.lstrip("\n") for l in text.split("\r")],
    }


def show(args):
    m = read(args[0])
    if m is None:
        print("   (not a message file)")
        return 1
    print("   from %s (%s) to %s (%s), subject \"%s\", %s" % (
        m["from"], m["orig"], m["to"], m["dest"], m["subject"], m["date"]))
    print("   attributes: %s" % (" ".join(m["attr"]) or "none"))
    while m["lines"] and not m["lines"][-1]:
        m["lines"].pop()
    for line in m["lines"]:
        print("   | " + line.replace("\x01", "^A"))
    return 0


def find(args):
    directory, subject = args
    found = []
    names = [n for n in os.listdir(directory) if re.fullmatch(r"[0-9]+\.msg", n, re.I)]
    for name in sorted(names, key=lambda n: int(n.split(".")[0])):
        m = read(os.path.join(directory, name))
        if m is not None and m["subject"] == subject:
            found.append(os.path.join(directory, name))
    for path in found:
        print(path)
    return 0 if found else 1


def main():
    if len(sys.argv) < 3:
        sys.stderr.write(__doc__)
        return 2
    command, args = sys.argv[1], sys.argv[2:]
    if command == "show":
        return show(args)
    if command == "find":
        return find(args)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
