#!/usr/bin/env python3
"""Stored message files (N.MSG) for scripts/demo.sh: writes the messages a
user's editor would leave in a message directory, and reads them back for the
demo's report and its check. Works on the bytes of the file (a 190-byte
header, the text, a zero byte), not through tovak.

  demo_msg.py write FILE --from NAME --to NAME --subject TEXT
              --orig NET/NODE --dest NET/NODE [--attr local,private,...]
              --text TEXT            (lines separated by "|"; "^A" is byte 1)
  demo_msg.py show FILE              the header and the text, one line each
  demo_msg.py find DIR SUBJECT       the message files of DIR with that
                                     subject, one a line; exit 1 when none
"""
import os
import re
import struct
import sys
import time

ATTRS = ["private", "crash", "received", "sent", "attach", "transit", "orphan",
         "kill", "local", "hold", "bit10", "freq", "bit12", "bit13", "bit14", "bit15"]
MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun",
          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]


def field(text, size):
    raw = text.encode("latin-1")[: size - 1]
    return raw + b"\0" * (size - len(raw))


def cstr(raw):
    return raw.split(b"\0", 1)[0].decode("latin-1")


def write(args):
    opts = dict(zip(args[1::2], args[2::2]))
    path = args[0]
    orig_net, orig_node = (int(x) for x in opts["--orig"].split("/"))
    dest_net, dest_node = (int(x) for x in opts["--dest"].split("/"))
    attr = 0
    for name in filter(None, opts.get("--attr", "local").split(",")):
        attr |= 1 << ATTRS.index(name)
    now = time.localtime()
    date_text = "%02d %s %02d  %02d:%02d:%02d" % (
        now.tm_mday, MONTHS[now.tm_mon - 1], now.tm_year % 100,
        now.tm_hour, now.tm_min, now.tm_sec)
    dos_date = ((now.tm_year - 1980) << 9) | (now.tm_mon << 5) | now.tm_mday
    dos_time = (now.tm_hour << 11) | (now.tm_min << 5) | (now.tm_sec // 2)
    header = (field(opts["--from"], 36) + field(opts["--to"], 36) +
              field(opts["--subject"], 72) + field(date_text, 20) +
              struct.pack("<HHHHHHHHHHHHH", 0, dest_node, orig_node, 0,
                          orig_net, dest_net, dos_date, dos_time, 0, 0, 0,
                          attr, 0))
    assert len(header) == 190
    text = opts["--text"].replace("^A", "\x01").replace("|", "\r")
    if not text.endswith("\r"):
        text += "\r"
    with open(path, "wb") as f:
        f.write(header + text.encode("latin-1") + b"\0")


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
    if command == "write":
        write(args)
        return 0
    if command == "show":
        return show(args)
    if command == "find":
        return find(args)
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
