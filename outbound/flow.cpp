// Flow files, file-attach announcements and the send without archiving
// (see outbound/flow.h). Owns no globals.
#include "outbound/flow.h"

#include <array>
#include <vector>

#include "common/address.h"
#include "common/run_end.h"
#include "common/text.h"
#include "common/version.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/packet.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/archive.h"
#include "outbound/busy.h"
#include "outbound/clean.h"
#include "outbound/move.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tovak {

namespace {

// False when the flow file's name is a symbolic link: it is never written
// through (logged, left alone) and the file waits unannounced.
bool AppendFlowLine(const std::string& flow_file, const std::string& line) {
  platform::File flow;
  if (platform::OpenAppend(flow_file, flow, platform::Links::kRefuse) != platform::kDosOk) {
    if (platform::IsLink(flow_file)) {
      LogLinkLeftAlone(flow_file);
      return false;
    }
    CheckDos(platform::CreateFile(flow_file, flow, platform::Links::kRefuse), TK_AT);
  }
  int64_t size = 0;
  CheckDos(platform::FileSize(flow, size), TK_AT);
  std::string text = line + "\r\n";
  const int rc = platform::WriteFile(flow, text.data(), text.size());
  // A half line would name no file the mailer can send.
  if (rc != platform::kDosOk) CutBackAfterFailedWrite(flow_file, flow, size, rc, TK_AT, false);
  CheckDos(platform::CloseFile(flow), TK_AT);
  return true;
}

void StoreFileAttach(const std::string& subject, int16_t zone, int16_t net, int16_t node, int16_t point,
                     uint8_t flavour) {
  Message attach;
  attach.Dest = NetAddress{};
  attach.Dest.Zone = zone;
  attach.Dest.Net = net;
  attach.Dest.Node = node;
  attach.Dest.Point = point;
  attach.Orig = ChooseOwnAddress(attach.Dest);
  SetHeaderText(attach.Header.FromUserName, "ARCmail");
  SetHeaderText(attach.Header.ToUserName, std::string("Tovak-") + VersionText);
  SetHeaderText(attach.Header.Subject, subject);
  MessageDateNow(std::span<uint8_t, kMessageDateSize>(attach.Header.DateTime));
  uint16_t attribute = 0;
  SetAttr(attribute, kAttrPrivate, true);
  SetAttr(attribute, kAttrFileAttached, true);
  SetAttr(attribute, kAttrKillSent, true);
  SetAttr(attribute, kAttrLocal, true);
  if (flavour == kFlavourCrash) SetAttr(attribute, kAttrCrash, true);
  if (flavour == kFlavourHold) SetAttr(attribute, kAttrHold, true);
  attach.Header.Attribute = attribute;
  attach.Header.DestNode = node;
  attach.Header.DestNet = net;
  attach.Header.OrigNode = attach.Orig.Node;
  attach.Header.OrigNet = attach.Orig.Net;
  attach.TextLength = 0;
  StoreMessage(attach, g_node.settings.NetMailDir, "");
}

// The host form of an announced path, keeping a leading "#".
std::string AnnouncedHostPath(std::string_view path) {
  if (!path.empty() && path[0] == '#') return "#" + HostPathFor(path.substr(1));
  return HostPathFor(path);
}

}  // namespace

bool FitsFileAttach(std::string_view path) {
  if (AnnouncedHostPath(path).size() < kMessageSubjectSize) return true;
  Log(2, "Path too long for a file-attach message: " + std::string(path));
  return false;
}

bool Announce(std::string_view path, int16_t zone, int16_t net, int16_t node, uint8_t flavour,
              int16_t point) {
  // An announcement is not undone by a redo log's recovery: a message
  // being tossed gets its record written settled.
  g_outbound.work_packets.SettleNextRecord();
  // A cut subject would name no file: the mailer could not send it and the
  // next cleaning would take it for sent.
  if (!g_node.settings.Ommm && !FitsFileAttach(path)) return false;
  std::string shown(path);
  std::string address = AddressText(zone, net, node, point);
  if (flavour == kFlavourHold) {
    Log(5, "Holding " + shown + " for " + address);
  } else if (flavour == kFlavourCrash) {
    Log(5, "Crashing " + shown + " to " + address);
  } else {
    Log(5, "Sending " + shown + " to " + address);
  }
  std::string line = AnnouncedHostPath(path);
  if (!g_node.settings.Ommm) {
    StoreFileAttach(line, zone, net, node, point, flavour);
    return true;
  }
  std::string directory;
  if (!ReadyOutboundDirectoryFor(zone, net, node, point, directory)) {
    Log(4, "OutBound Directory Missing or Bad Zone Number");
    return false;
  }
  if (!TakeBusyFlag(directory, zone, net, node, point)) return false;
  const bool announced =
      AppendFlowLine(directory + FlowFileName(NameNet(net, point), NameNode(node, point), flavour), line);
  ReleaseBusyFlag(directory, net, node, point);
  return announced;
}

void AnnounceWaitingPackets() {
  if (!g_node.settings.Ommm) return;
  for (const std::string& directory : OutboundDirectories()) {
    std::vector<platform::DirEntry> packets;
    SearchFileNames(directory + "Z*.PKT", 0, packets);
    for (const platform::DirEntry& entry : packets) {
      const std::string name = UpperCase(entry.name);
      if (name.size() != 12 || name.substr(8) != ".PKT") continue;
      const std::string path = directory + entry.name;
      if (IsClaimedOutboundFile(path)) continue;
      std::array<uint8_t, kPacketHeaderBytes> raw{};
      if (!ReadPacketFileHeader(path, raw, platform::Links::kRefuse)) {
        // The mailer would cut the file a link aims at once it is sent.
        if (platform::IsLink(path)) LogLinkLeftAlone(path);
        continue;
      }
      PacketHeader header;
      ReadPacketHeader(raw.data(), header);
      NetAddress from;
      from.Zone = header.OrigZone;
      from.Net = header.OrigNet;
      from.Node = header.OrigNode;
      from.Point = header.OrigPoint;
      if (header.ProductCode != kOwnProductCode || !IsOwnAddress(from)) continue;
      const int16_t zone = header.DestZone, net = header.DestNet, node = header.DestNode,
                    point = header.DestPoint;
      const std::string outbound = OutboundDirectoryFor(zone, net, node, point);
      bool settled = false;
      if (TakeBusyFlag(outbound, zone, net, node, point)) {
        // Looked at under the flag: the mailer may have sent the packet (cut
        // it to length 0 and taken its line away) in the meantime.
        settled = platform::FileSizeOf(path) <= kPacketHeaderBytes + 2 ||
                  ListedEitherWay(path, NetAddress{zone, net, node, point}).listed ||
                  Announce("#" + path, zone, net, node, g_node.settings.PktFlavour, point);
        ReleaseBusyFlag(outbound, net, node, point);
      }
      if (!settled) Log(2, "Packet " + path + " waits unannounced");
    }
  }
}

void SendWorkPackets() {
  CleanOutbound();
  ForEachWorkPacket(
      [&](const ClaimedWorkPacket& claimed) {
        const std::string& work = claimed.path;
        const int16_t zone = claimed.zone, net = claimed.net, node = claimed.node, point = claimed.point;
        const uint8_t flavour = claimed.flavour;
        std::string directory;
        if (!ReadyOutboundDirectoryFor(zone, net, node, point, directory)) {
          Log(4, "OutBound Directory Missing or Bad Zone Number");
          ReleaseOutboundFile(work);
          return;
        }
        if (g_node.settings.Ommm) {
          // In a batch the append waits for the batch's end, and so do the
          // flag and the claim.
          if (TakeBusyFlag(directory, zone, net, node, point)) {
            {
              const DeferAppendsToBatch deferred;
              MovePacket(work,
                         directory + OutboundPacketName(NameNet(net, point), NameNode(node, point), flavour));
            }
            AfterMoveBatch([directory, net, node, point] { ReleaseBusyFlag(directory, net, node, point); });
          }
          AfterMoveBatch([work] { ReleaseOutboundFile(work); });
          return;
        } else {
          std::string target = directory + UniqueTimeStampName(directory);
          if (!FitsFileAttach(target)) {
            ReleaseOutboundFile(work);
            return;
          }
          ClaimOutboundFile(target);
          // Announced only when the packet really is there: a file-attach
          // message for a file that never came would be sent as nothing.
          if (MovePacket(work, target) == MoveResult::kMoved) {
            Announce(target, zone, net, node, flavour, point);
          }
          ReleaseOutboundFile(target);
        }
        ReleaseOutboundFile(work);
      },
      true);
}

void AddToListedArchive(std::string_view archive, int16_t zone, int16_t net, int16_t node, uint8_t flavour,
                        int16_t point) {
  std::string work = WorkPacketPath(zone, net, node, flavour, point);
  if (!IsSentNow(work) || platform::FileSizeOf(work) < 0 || IsClaimedOutboundFile(work)) return;
  // An archive that would not take the packet (MAXARC, the free space) is
  // passed over with the work packet left in place: moving it out and back
  // costs a move and a reading of every archive of the destination, for
  // each archive that waits, at every send (the disk-space guard's too).
  // The packet grows by its end word when it is moved out.
  if (!ArchiveTakes(archive, platform::FileSizeOf(work) + 2)) return;
  std::string directory = OutboundDirectoryFor(zone, net, node, point);
  if (g_node.settings.Ommm && !TakeBusyFlag(directory, zone, net, node, point)) return;
  ClaimOutboundFile(work);
  std::string packet = ArchivePacketPath(zone, net, node, point);
  ClaimOutboundFile(packet);
  if (MovePacket(work, packet) == MoveResult::kMoved && platform::FileSizeOf(packet) >= 0 &&
      AddToArchive(archive, packet, flavour)) {
    std::string address = AddressText(zone, net, node, point);
    if (flavour == kFlavourCrash) {
      Log(5, "File already crashed to " + address);
    } else if (flavour == kFlavourHold) {
      Log(5, "File already held for " + address);
    } else {
      Log(5, "File already going to " + address);
    }
  }
  ReleaseOutboundFile(packet);
  ReleaseOutboundFile(work);
  if (g_node.settings.Ommm) ReleaseBusyFlag(directory, net, node, point);
}

void Relist(const NetAddress& d, std::string_view archive_path, uint8_t flavour) {
  const std::string directory = OutboundDirectoryFor(d.Zone, d.Net, d.Node, d.Point);
  if (!TakeBusyFlag(directory, d.Zone, d.Net, d.Node, d.Point)) return;
  if (Announce("#" + std::string(archive_path), d.Zone, d.Net, d.Node, flavour, d.Point)) {
    AddToListedArchive(archive_path, d.Zone, d.Net, d.Node, flavour, d.Point);
  }
  ReleaseBusyFlag(directory, d.Net, d.Node, d.Point);
}

}  // namespace tovak
