// Sending all outbound mail: every work packet is moved out, into mail
// archives or outbound packets, and announced to the mailer. The disk-space
// guard asks for this when a disk fills (through the hook the driver
// installs). The nesting depth is part of
// the outbound run state (outbound/state.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/dir.h"

namespace tovak {

// How deep send-alls are nested right now (the disk-space guard can enter
// one from inside another). SendAll does nothing at depth 2 or more.

// Logs " " at level 6 and runs ArchiveWorkPackets (PktArchive) or
// SendWorkPackets. A send-all entered from inside another runs only once
// more deep and leaves the files the outer one is moving alone. Can end the
// run (archiver setup, disk space, file errors).
void SendAll();

// SendAll as a step of the run (the earlier runs' work packets, this run's):
// a break asked for (SIGTERM, SIGINT) ends the run between two work packets
// and between two archives the aging adds to, instead of once the whole
// send is done. The sends the disk-space guard starts in the middle of a
// message go on to their end, and the message's own step sees the break.
void SendAllAsStep();

// Sends the one work packet at path as SendAll would send it (merged into
// a waiting outbound packet or archive of its destination, or moved out and
// announced), leaving every other work packet where it is. The disk-space
// guard uses it for a packet that has passed MaxPkt while the disk has room
// (g_send_packet_hook). Gives false, doing nothing, when path does not name
// a work packet of the archive directory. Nested in a send like SendAll.
bool SendWorkPacket(std::string_view path);

// Sends the work packets at paths one after the other as SendWorkPacket
// does, in one batch (outbound/move.h OpenMoveBatch): their appends to
// waiting outbound packets share one move record and two syncs. The
// work-packet writer uses it (g_send_packets_hook) when several packets
// that have passed MaxPkt are about to take a copy each of one message.
// Nothing when a send is under way.
void SendWorkPacketsTogether(const std::vector<std::string>& paths);

// A time-named packet ("Z" + day + time + ".PKT") in the archive directory
// that no send of this run holds was being archived or attached when a run
// was killed: the archive or flow file may never have got it. One that an
// archive of its destination holds already is settled there
// (SettleLeftoverArchivedPacket); any other goes back to its work packet,
// with a level-3 line, to be sent with the rest. SendAll does this first;
// the driver before its first send. With `listing` (a reading of the archive
// directory made just before, FindFileNames of ArchivePath + "*") the
// directory is not searched again. True when a packet was returned or
// settled (the archive directory changed).
bool ReturnLeftoverPackets(const std::vector<platform::DirEntry>* listing = nullptr);

}  // namespace tovak
