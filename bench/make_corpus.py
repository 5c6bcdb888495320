#!/usr/bin/env python3
# Writes a bench corpus of echomail packets from 2:250/1 to 2:250/10.
# Usage: bench/make_corpus.py <directory> small|hub <areas>
#  small: 20,000 echomail messages of a few hundred bytes in 20 packets,
#         SEEN-BY and PATH of one address each.
#  hub:   20,440 echomail messages of 1-2 KB text with SEEN-BY of 20-40
#         addresses and PATH of 3-6, in 137 packets.
# The same arguments always give the same bytes.
import random, struct, sys
out, shape, areas = sys.argv[1], sys.argv[2], int(sys.argv[3])
rng = random.Random(6)
words = ("mail node echo point zone net packet toss area message reply origin "
         "modem sysop board file request hub link route").split()
if shape == "small":
    messages, packets = 20000, 20
else:
    messages, packets = 20440, 137
def header():
    h = bytearray(58)
    struct.pack_into("<HHHHHHHHHHHH", h, 0, 1, 10, 2026, 11, 12, 10, 0, 0, 0, 2, 250, 250)
    h[24] = 0xFE
    struct.pack_into("<HHHH", h, 34, 2, 2, 0, 0)
    return h
# Addresses the mail has seen: never this node or its downlinks.
ours = {(250, 10), (250, 20), (250, 30), (250, 40)}
def seen_addresses(n):
    s = {(250, 1)}
    while len(s) < n:
        a = (rng.randint(250, 262), rng.randint(1, 400))
        if a not in ours:
            s.add(a)
    return sorted(s)
def net_node_lines(keyword, addresses, sort=True):
    lines, line, last_net = [], keyword, None
    for net, node in addresses:
        item = str(node) if net == last_net else "%d/%d" % (net, node)
        if len(line) + 1 + len(item) > 78:
            lines.append(line)
            line, item = keyword, "%d/%d" % (net, node)
        line += " " + item
        last_net = net
    lines.append(line)
    return lines
def body_text():
    if shape == "small":
        return "\r".join(" ".join(rng.choice(words) for _ in range(10)) for _ in range(rng.randint(4, 12)))
    target = rng.randint(900, 1700)
    lines, size = [], 0
    while size < target:
        line = " ".join(rng.choice(words) for _ in range(rng.randint(6, 13)))
        lines.append(line)
        size += len(line) + 1
    return "\r".join(lines)
cuts = [round(k * messages / packets) for k in range(packets + 1)]
packet, number = header(), 0
for i in range(messages):
    area = "BENCH%02d" % (i % areas if shape == "small" else rng.randrange(areas))
    if shape == "small":
        seen, path = ["SEEN-BY: 250/1"], ["\x01PATH: 250/1"]
    else:
        seen = net_node_lines("SEEN-BY:", seen_addresses(rng.randint(20, 40)))
        hops = [(rng.randint(250, 262), rng.randint(1, 400)) for _ in range(rng.randint(2, 5))]
        path = net_node_lines("\x01PATH:", [a for a in hops if a not in ours] + [(250, 1)], False)
    text = ("AREA:%s\r\x01MSGID: 2:250/1 %08x\r%s\r--- bench\r * Origin: Bench (2:250/1)\r%s\r%s\r"
            % (area, i, body_text(), "\r".join(seen), "\r".join(path)))
    date = "%02d Dec 26  %02d:%02d:%02d" % (1 + i % 28, (i // 3600) % 24, (i // 60) % 60, i % 60)
    packet += struct.pack("<HHHHHHH", 2, 1, 10, 250, 250, 0, 0)
    for s in (date, "All", "Bench Writer", "Message %d" % i, text):
        packet += s.encode("latin-1") + b"\0"
    if i + 1 == cuts[number + 1]:
        packet += b"\0\0"
        with open("%s/%08x.pkt" % (out, number), "wb") as f:
            f.write(packet)
        packet, number = header(), number + 1
