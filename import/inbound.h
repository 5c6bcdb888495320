// Inbound packet processing: every *.Pkt of an inbound directory is checked
// (length, destination, password, packet type), moved aside under the next
// BadPkt.NNN name in the net file directory when it is bad, handed to
// transit forwarding when it is addressed to another system and carries
// this system's product code, and otherwise read message by message, each
// message passing to DispatchMessage. g_node.crash (run/exit_handler.h)
// names the packet and the offset of the message about to be read, so that
// a run that ends in the middle of a packet leaves a recovery file and the
// next run resumes at that message. A packet read to its end is erased.
// Owns g_reported_non_packets.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "common/address.h"
#include "node/crash.h"
#include "platform/file.h"

namespace tovak {

// Entries named like packets that are not files (directories, FIFOs,
// dangling links) already logged this run, by path: each is said once.
extern std::set<std::string> g_reported_non_packets;

// Processes every file matching "*.Pkt" (any case) in directory (path form,
// ending in a separator), in name order: for each, PktName := directory +
// name, PktOffset := 0, InProgress := true, CheckOrigin := check_origin,
// given to ProcessPacket. Entries of that name that are not regular files are
// logged at level 2 (once per run) and left alone. Checks for a user break
// between packets. The packets tossed whole before and in it are erased by
// the time it returns (EndTossedPacketGroup, mail/signature.h). Can end the
// run (disk space, file and store errors, user break).
void ProcessPacketDirectory(std::string_view directory, bool check_origin);

// Processes the packet that packet names, from its PktOffset (0: check the
// header first; above 0: resume at that message without checking the
// header). The packet becomes the crash record (g_node.crash), kept current
// while its messages are read. Bad packets are logged at level 4 and moved aside; an empty file
// is erased; a packet that cannot be opened is skipped. With PktSecurity
// every packet for this system must pass PasswordOk for its origin (the
// origin's zone and point from a valid type 2+ header, or from this
// system's own packets; otherwise the zone of the first own address and
// point 0). The same origin, mapped, is handed to the dispatch of every
// message read (a resumed packet's header is read for it), so that none of
// them is sent back to it. A packet read to its end is erased, with its
// group when the erasure can wait (DeferPacketErase, mail/signature.h).
// Ends with InProgress false and PktName empty. Can end the run.
void ProcessPacket(const CrashRecord& packet);

// Reads and dispatches the messages of the open packet that record names
// from its current position, setting record.PktOffset to the offset of each
// message before it is read and checking for a user break there. A message
// whose origin is an own address goes to the bad-message directory when
// record.CheckOrigin is set, marked as mail from outside (MarkFromOutside,
// mail/routing.h); a message too long to hold is set aside there whole,
// without its local bit. link: the link that sent the packet (mapped),
// nullptr when unknown; no message is sent back to it.
// Stops at the end word, at short data, or when the packet was moved aside
// (a message of a type other than 2: InProgress cleared). Closes the file.
void ReadPacketMessages(platform::File& file, CrashRecord& record, const NetAddress* link);

}  // namespace tovak
