// Inbound packet processing (see import/inbound.h). Keeps g_node.crash
// current while a packet is read. Owns g_reported_non_packets.
#include "import/inbound.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/address.h"
#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/packet.h"
#include "mail/dispatch.h"
#include "mail/forward.h"
#include "mail/routing.h"
#include "mail/signature.h"
#include "node/areas.h"
#include "node/badfiles.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/mapping.h"
#include "node/password.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace tovak {

std::set<std::string> g_reported_non_packets;

namespace {

struct Origin {
  int16_t Zone = 0, Net = 0, Node = 0, Point = 0;
};

// The origin whose password a packet for this system must carry. This
// system's own packets are trusted in all their words; another program's
// only through a valid type 2+ header (ReadPacketHeader took its zone and
// point, and a point sender's real net from the auxiliary word); without
// one the origin is taken to be in the zone of the first own address, as a
// node.
Origin PacketOrigin(const PacketHeader& header, const uint8_t* raw) {
  Origin o;
  o.Net = header.OrigNet;
  o.Node = header.OrigNode;
  const int16_t first_zone =
      g_node.settings.OwnAddresses.empty() ? 0 : g_node.settings.OwnAddresses.front().Zone;
  const bool type_plus = IsTypePlusHeader(raw);
  if (header.ProductCode == kOwnProductCode || type_plus) {
    o.Zone = header.OrigZone;
    o.Point = header.OrigPoint;
    if (type_plus && o.Zone == 0) o.Zone = first_zone;
    return o;
  }
  o.Zone = first_zone;
  return o;
}

// The link that sent the packet, mapped, for the dispatch of its messages.
NetAddress LinkOf(const Origin& o) {
  NetAddress link;
  link.Zone = o.Zone;
  link.Net = o.Net;
  link.Node = o.Node;
  link.Point = o.Point;
  MapAddress(link);
  return link;
}

void SetAsideBad(platform::File& file, CrashRecord& record, std::string_view reason) {
  Log(4, reason);
  platform::CloseQuietly(file);
  MoveToBad("Pkt", record.PktName);
  record.InProgress = false;
}

// The steps that complete a packed message once it was read whole: those
// of every message read (area line, area, addresses mapped once, date),
// the size, and the refusal of messages that claim to come from this
// system.
void AfterPackedMessage(Message& m, bool check_origin) {
  CompleteReadMessage(m);
  g_node.pending_msg_size = static_cast<int16_t>(m.TextLength + 1);
  if (check_origin &&
      AddressListContains(m.Orig.Zone, m.Orig.Net, m.Orig.Node, m.Orig.Point, g_node.settings.OwnAddresses)) {
    Log(4, " Packeted Message supposedly from this system!");
    // Whatever origin it claims, it came from outside: re-dispatched from
    // the bad-message directory it is mail in transit, never mail written
    // here.
    MarkFromOutside(m);
    StoreMessage(m, g_node.settings.BadDir, "Bad Messages");
    ResetMessage(m);
  }
}

// A message whose text is longer than a message held in memory can be
// (the reader gave where it lies in the packet) is set aside whole in the
// bad-message directory, with its header as packed and its text byte for
// byte, control lines and all, and a level-2 line names it with the packet
// (packet_name).
void SetAsideLongMessage(PacketReader& reader, const Message& m, const std::string& packet_name) {
  // The area tag, from an AREA line at the text's start, for the log line.
  std::array<char, kMaxAreaTag + 6> start{};
  const size_t head = static_cast<size_t>(std::min<int64_t>(reader.LongTextLength, start.size()));
  CheckDos(platform::ReadExactAt(reader.File, start.data(), head, reader.LongTextOffset), TK_AT);
  std::string_view first(start.data(), head);
  std::string area = "netmail";
  if (first.starts_with("AREA:")) {
    first.remove_prefix(5);
    area = "area " + std::string(first.substr(0, first.find_first_of("\r\n")));
  }
  // The disk-space guard is told its size as far as its word holds it.
  g_node.pending_msg_size = static_cast<int16_t>(
      std::min<int64_t>(static_cast<int64_t>(kMessageHeaderSize) + reader.LongTextLength + 1, INT16_MAX));
  // Kept as packed, but without the local bit: it came from outside.
  MessageHeader header = m.Header;
  SetAttr(header.Attribute, kAttrLocal, false);
  const int16_t number = StoreTextFrom(header, reader.File, reader.LongTextOffset, reader.LongTextLength,
                                       g_node.settings.BadDir, "");
  std::string where = " - killed (no bad-message directory)";
  if (number > 0)
    where = " - set aside whole as " + g_node.settings.BadDir.DirPath + IntToText(number) + ".MSG";
  Log(2, "Message Larger than " + IntToText(kMessageTextBufferSize / 1024) + "K (" +
             std::to_string(reader.LongTextLength) + " bytes of text, " + area + ") in " + packet_name +
             where);
}

}  // namespace

void ProcessPacketDirectory(std::string_view directory, bool check_origin) {
  // A packet tossed before (a resumed one) is gone before the directory is
  // read, and every packet tossed here before it is read again.
  EndTossedPacketGroup();
  std::vector<platform::DirEntry> entries;
  SearchFiles(std::string(directory) + "*.Pkt", platform::kAttrAnyFile | platform::kAttrOther, entries);
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_directory || entry.is_other) {
      // Never opened: a FIFO would hold the run. Said once per run, as the
      // same directory is examined again after unpacking.
      const std::string path = std::string(directory) + entry.name;
      if (g_reported_non_packets.insert(path).second) {
        Log(2, std::string(entry.is_directory ? "Directory" : "Not a regular file") +
                   " named like a packet, left alone: " + path);
      }
      continue;
    }
    CheckBreak();
    CrashRecord packet;
    packet.PktName = std::string(directory) + entry.name;
    packet.PktOffset = 0;
    packet.InProgress = true;
    packet.CheckOrigin = check_origin;
    ProcessPacket(packet);
  }
  EndTossedPacketGroup();
}

void ProcessPacket(const CrashRecord& packet) {
  CrashRecord& record = g_node.crash;
  record = packet;
  Log(6, " ");
  Log(5, "Processing: " + record.PktName);
  platform::File file;
  if (int error = platform::OpenFile(record.PktName, platform::Access::kRead, file); error != 0) {
    // Left where it is for a later run; say so, or it is skipped unseen on
    // every run.
    Log(2, "Unable to open packet " + record.PktName + " - DOS error " +
               IntToText(static_cast<int16_t>(error)) + " - left for a later run");
    record.InProgress = false;
  } else if (record.PktOffset > 0) {
    Log(5, "Resuming " + record.PktName + " at offset " + LongToText(record.PktOffset));
    std::array<uint8_t, kPacketHeaderSize> raw{};
    std::optional<NetAddress> link;
    if (platform::ReadExactAt(file, raw.data(), raw.size(), 0) == 0) {
      PacketHeader header;
      ReadPacketHeader(raw.data(), header);
      link = LinkOf(PacketOrigin(header, raw.data()));
    }
    CheckDos(platform::SeekFile(file, record.PktOffset), TK_AT);
    ReadPacketMessages(file, record, link ? &*link : nullptr);
  } else {
    int64_t size = 0;
    CheckDos(platform::FileSize(file, size), TK_AT);
    std::array<uint8_t, kPacketHeaderSize> raw{};
    size_t got = 0;
    if (size > 0) CheckDos(platform::ReadFile(file, raw.data(), raw.size(), got), TK_AT);
    if (size == 0) {
      Log(4, " Bad Packet - Zero Length - Erased");
      platform::CloseQuietly(file);
      CheckDos(platform::DeleteFile(record.PktName), TK_AT);
      record.InProgress = false;
    } else if (got < raw.size()) {
      SetAsideBad(file, record, " Bad Packet - Packet Header is Short");
    } else {
      PacketHeader header;
      ReadPacketHeader(raw.data(), header);
      const bool for_us = AddressListContains(header.DestZone, header.DestNet, header.DestNode,
                                              header.DestPoint, g_node.settings.OwnAddresses);
      const Origin o = PacketOrigin(header, raw.data());
      const NetAddress link = LinkOf(o);
      if (for_us || (!g_node.settings.PktFwd && !g_node.settings.PktSecurity)) {
        if (g_node.settings.PktSecurity && !PasswordOk(header.Password, o.Zone, o.Net, o.Node, o.Point)) {
          SetAsideBad(file, record, " Bad Packet - Packet failed password check");
        } else if (header.PacketType == 2) {
          ReadPacketMessages(file, record, &link);
        } else {
          SetAsideBad(file, record,
                      " Bad Packet - Packet is type " + IntToText(static_cast<int16_t>(header.PacketType)) +
                          " - Can not process");
        }
      } else if (g_node.settings.PktFwd) {
        if (header.ProductCode == kOwnProductCode) {
          // Passed on whole; without room it stays for a later run.
          platform::CloseQuietly(file);
          ForwardPacket(record.PktName);
          record.InProgress = false;
        } else {
          ReadPacketMessages(file, record, &link);
        }
      } else {
        SetAsideBad(file, record, " Bad Packet - Packet failed import security check");
      }
    }
  }
  platform::CloseQuietly(file);
  // Read to its end: erased with its group once its messages are durable,
  // or at once (every copy gathered from it written, the redo log marked).
  if (record.InProgress && !DeferPacketErase(record.PktName)) {
    g_outbound.work_packets.Settle();
    SyncWrites();
    CheckDos(platform::DeleteFile(record.PktName), TK_AT);
  }
  record.InProgress = false;
  record.PktName.clear();
  ClearResumePoint();
}

void ReadPacketMessages(platform::File& file, CrashRecord& record, const NetAddress* link) {
  int64_t position = 0;
  CheckDos(platform::TellFile(file, position), TK_AT);
  PacketReader reader;
  reader.File = std::move(file);
  StartPacketReader(reader, position);
  uint32_t next_offset = static_cast<uint32_t>(position);
  uint32_t count = 0;
  // Every message is committed to the signature store's redo log with the
  // offset of the next one, in one write: a run stopped in any way is
  // resumed just after the last message stored. The packet is named by
  // its size and first bytes, so a different file under its name later is
  // never resumed.
  PacketResume resume;
  resume.Record = record;
  const bool resumable = PacketIdentity(reader.File, resume.PacketSize, resume.PacketCrc);
  PacketCommits commits;
  // The messages are read into the current message, one by one.
  Message& m = g_formats.message;
  for (;;) {
    record.PktOffset = static_cast<int32_t>(next_offset);
    // A break here leaves the recovery record naming the message about to
    // be read: every message before it has been dispatched whole.
    CheckBreak();
    const bool ok = ReadPackedMessage(reader, m, next_offset);
    if (ok && reader.LongTextLength > 0) {
      SetAsideLongMessage(reader, m, record.PktName);
      ++count;
    } else if (ok) {
      AfterPackedMessage(m, record.CheckOrigin);
      ++count;
      // The counter is shown as the 16-bit number it always was.
      if (LogWanted(6)) Log(6, "PktMsg " + IntToText(static_cast<int16_t>(count)), false);
      if (m.TextLength != 0) DispatchMessage(m, MessageSource::kPacket, link);
      Log(6, " ");
    } else if (reader.BadMessageType) {
      // Messages before the damage stay dispatched; the packet is kept
      // aside instead of being erased. Their copies are written first: once
      // the packet is gone, a recovery could not toss them again.
      g_outbound.work_packets.Settle();
      platform::CloseQuietly(reader.File);
      MoveToBad("Pkt", record.PktName);
      record.InProgress = false;
    }
    ResetMessage(m);
    if (!ok || !record.InProgress) break;
    resume.Record.PktOffset = static_cast<int32_t>(next_offset);
    CommitPacketMessage(resumable ? &resume : nullptr);
  }
  // The text lay in the reader's buffer, which goes with the reader.
  m = Message{};
  platform::CloseQuietly(reader.File);
}

}  // namespace tovak
