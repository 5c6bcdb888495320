// Transit packet forwarding into work packets (see mail/forward.h). Owns
// no globals.
#include "mail/forward.h"

#include <array>
#include <string>
#include <vector>

#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/packet.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace tovak {

namespace {

constexpr int64_t kForwardMargin = 200;

}  // namespace

bool ForwardPacket(std::string_view packet) {
  platform::File in;
  CheckDos(platform::OpenFile(packet, platform::Access::kRead, in), TK_AT);
  std::array<uint8_t, kPacketHeaderSize> bytes{};
  size_t got = 0;
  CheckDos(platform::ReadFile(in, bytes.data(), bytes.size(), got), TK_AT);
  if (got < bytes.size()) {
    platform::CloseQuietly(in);  // only read
    Log(3, "Packet too short to forward: " + std::string(packet));
    return false;
  }
  // Only this system's packets are passed on: their words are trusted, the
  // type 2+ fields of a packet for a point included.
  PacketHeader header;
  ReadPacketHeader(bytes.data(), header);
  Log(5, "Forwarding Packet to " + IntToText(header.DestZone) + ":" + IntToText(header.DestNet) + "/" +
             IntToText(header.DestNode));

  int64_t size = SizeOf(in);
  int64_t free = FreeDiskSpace(g_node.settings.ArchivePath);
  const std::string& archive_path = g_node.settings.ArchivePath;
  bool room = archive_path.size() > 1 && archive_path[1] == ':' ? size < free : size + kForwardMargin < free;
  if (!room) {
    Log(3, "Insufficient disk space to forward");
    platform::CloseQuietly(in);  // only read
    return false;
  }

  // A packet for one of this system's points with no point net (a type 2+
  // header naming it) joins that point's work packet.
  const int16_t point = OutboundPointOfHeader(bytes.data());
  platform::File work;
  if (!g_outbound.work_packets.OpenForForward(work, header.DestZone, header.DestNet, header.DestNode,
                                              g_node.settings.PktFlavour, point)) {
    // A link at the work packet's name: the packet waits in the inbound.
    platform::CloseQuietly(in);  // only read
    return false;
  }
  int64_t work_size = SizeOf(work);
  if (work_size == 0) {
    WritePacketHeader(work, header.DestZone, header.DestNet, header.DestNode, header.DestPoint);
  } else {
    CheckDos(platform::SeekFile(work, work_size), TK_AT);
  }
  const int rc = CopyFileBytes(in, work);
  if (rc != platform::kDosOk) {
    // A full disk (or a read error): the work packet is cut back to what it
    // held, so no half message stands in front of later ones; the packet
    // stays. Best effort after the failure, which ends the run below.
    if (platform::SeekFile(work, work_size) == platform::kDosOk) (void)platform::TruncateFile(work);
    platform::CloseQuietly(work);
    EndRun(rc, TK_AT, platform::FailedPath(rc));
  }
  // The zero that ends the last text and the packet's end word: cut the end
  // word so that the work packet stays open for more messages.
  work_size = SizeOf(work);
  if (work_size >= 3) {
    std::array<uint8_t, 3> tail{};
    CheckDos(platform::SeekFile(work, work_size - 3), TK_AT);
    CheckDos(platform::ReadExact(work, tail.data(), tail.size()), TK_AT);
    if (tail[0] == 0 && tail[1] == 0 && tail[2] == 0) {
      CheckDos(platform::SeekFile(work, work_size - 2), TK_AT);
      CheckDos(platform::TruncateFile(work), TK_AT);
    }
  }
  CheckDos(platform::CloseFile(work), TK_AT);
  CheckDos(platform::CloseFile(in), TK_AT);
  SyncWrites();
  CheckDos(platform::DeleteFile(packet), TK_AT);
  return true;
}

}  // namespace tovak
