// Dispatch of a message and echomail tossing (see mail/dispatch.h). Works
// on the message and the area it is given.
// Keeps its buffers (the downlinks to send to, the packed copy, a
// downlink's copy of the message) in g_mail (mail/state.h).
#include "mail/dispatch.h"

#include <functional>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/codec.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/msgtext.h"
#include "formats/packet.h"
#include "formats/seenby.h"
#include "mail/redo.h"
#include "mail/routing.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/mapping.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace tovak {
namespace {

// True when downlink is the link whose packet brought m (link, the packet's
// origin), whatever its SEEN-BY says: that origin, or the address the
// message gives as its sender (its origin net/node, in the zone found among
// the area's downlinks) unless the packet came from a point of that node
// (a point writes its boss's net/node there). Never for mail that did not
// come from a packet.
bool BroughtIt(const NetAddress& downlink, const Message& m, const NetAddress* link) {
  if (link == nullptr) return false;
  const NetAddress& origin = *link;
  if (SameAddress(downlink, origin)) return true;
  const bool boss_of_origin = origin.Point != 0 && downlink.Point == 0 && downlink.Zone == origin.Zone &&
                              downlink.Net == origin.Net && downlink.Node == origin.Node;
  return SameAddress(downlink, m.Orig) && !boss_of_origin;
}

// Parks the message in the bad-message directory (dropped with " - Killed"
// when there is none).
void SendToBad(Message& m, bool newline) {
  StoreMessage(m, g_node.settings.BadDir, "Bad Messages");
  if (!g_node.settings.BadDir.DirPath.empty()) {
    Log(4,
        " Tossed to " + g_node.settings.BadDir.DirPath + IntToText(g_node.settings.BadDir.HighMsgNo) + ".MSG",
        newline);
  }
}

// What a duplicate was taken for, for its log line: the message of that
// MSGID, or of that date, sender and subject; and when the store knew it
// only by the earlier form of its signature.
std::string DuplicateOf(const Message& m, SeenAs seen) {
  const std::string msgid = MessageMsgId(m);
  std::string of = " of ";
  if (!msgid.empty()) {
    of += "MSGID " + msgid;
  } else {
    of += NormaliseMessageDateText(HeaderText(m.Header.DateTime)).substr(0, 15) + " from " +
          HeaderText(m.Header.FromUserName) + " \"" + HeaderText(m.Header.Subject) + "\"";
  }
  if (seen == SeenAs::kEarlier) of += " (by its earlier signature)";
  return of;
}

}  // namespace

bool DispatchMessage(Message& m, MessageSource source, const NetAddress* link) {
  if (m.AreaTag.empty()) return RouteNetMail(m, source);
  // Echomail from a packet is stored, wherever it goes, without the local
  // bit: parked in the netmail or bad-message directory it is never taken
  // for mail written here. (Its packed copies never carry the bit.)
  if (source == MessageSource::kPacket) SetAttr(m.Header.Attribute, kAttrLocal, false);

  AreaRecord* area = FindArea(m.AreaTag);
  if (area == nullptr) {
    Log(4, " Unknown Area - " + m.AreaTag, false);
    SendToBad(m, false);
    return true;
  }

  // A point with no point net gets its echomail addressed to its boss.
  const bool for_us =
      AddressListContains(0, m.Header.DestNet, m.Header.DestNode, 0, g_node.settings.OwnAddresses) ||
      IsBossOfOwnPoint(m.Header.DestNet, m.Header.DestNode);
  // A point downlink with no point net writes its boss's net and node; its
  // point is the one of its origin.
  const int16_t orig_point = m.Orig.PointNet == 0 ? m.Orig.Point : int16_t{0};
  if (for_us) {
    if (!g_node.settings.EchoSecurity ||
        AddressListContains(0, m.Header.OrigNet, m.Header.OrigNode, 0, area->Downlinks) ||
        (orig_point != 0 &&
         AddressListContains(0, m.Header.OrigNet, m.Header.OrigNode, orig_point, area->Downlinks))) {
      TossEcho(m, *area, link, false);
      // Tossed from the bad-message directory: erase it there. Tossed from
      // the netmail directory (left there by a run without echo import):
      // it stays, and comes back as a duplicate next time.
      return source == MessageSource::kBadDirectory;
    }
    Log(4, " Message failed echo security import check");
    SendToBad(m, true);
    return true;
  }

  // Echomail addressed to another node passes through unchanged: no
  // duplicate test, no new SEEN-BY or PATH entries.
  const bool from_us =
      AddressListContains(0, m.Header.OrigNet, m.Header.OrigNode, 0, g_node.settings.OwnAddresses);
  if (g_node.settings.EchoFwd || from_us) {
    if (!from_us) SetAttr(m.Header.Attribute, kAttrInTransit, true);
    if (g_node.settings.EchoPkt) {
      g_outbound.work_packets.AppendMessage(m, kFlavourNormal);
      Log(6, " - Packeted (" + FullAddressText(m.Dest) + ") ", false);
      return true;
    }
    if (source == MessageSource::kNetmailDirectory) {
      // Already waiting in the netmail directory: storing it there again
      // would add one more copy on every run.
      return false;
    }
    StoreMessage(m, g_node.settings.NetMailDir, "Net Mail");
    return source != MessageSource::kPacket;
  }
  Log(4, " Message violates echo message forwarding security", false);
  SendToBad(m, false);
  return true;
}

void TossEcho(Message& m, AreaRecord& area, const NetAddress* link, bool export_mode,
              const std::function<void()>& mark_sent) {
  if (LogWanted(6)) Log(6, " [" + area.Tag + "]", false);
  SplitControlLines(m, export_mode);
  const Signature signature = MakeSignature(area.Tag, m);
  const SeenAs seen = LookUpSignature(signature);
  if (seen == SeenAs::kNew) {
    g_mail.echo_tossed = true;
    ForwardAndStore(m, area, link, export_mode);
    // A local message is marked sent in its file only now that every
    // downlink has its copy: marked sooner, a run that dies in between
    // would never send it.
    if (mark_sent) mark_sent();
    // Recorded only once the message has been sent on and stored, so a run
    // that dies in between tosses it again rather than losing it.
    RecordSignature(signature);
    return;
  }
  // LookUpSignature has renewed the signature's day.
  if (LogWanted(6)) Log(6, " -- Duplicate" + DuplicateOf(m, seen), false);
  // A tossed duplicate came from elsewhere: parked without the local bit
  // (one waiting in the netmail directory may carry the bit an earlier
  // version set there).
  if (!export_mode) SetAttr(m.Header.Attribute, kAttrLocal, false);
  // A local duplicate is marked sent like any exported message (before it
  // is parked: its own file is the one that must not be lost).
  if (mark_sent) mark_sent();
  if (!g_node.settings.DupDir.DirPath.empty()) {
    StoreMessage(m, g_node.settings.DupDir, "Duplicate Messages");
  } else {
    Log(6, " Killed", false);
  }
  ResetMessage(m);
}

void ForwardAndStore(Message& m, AreaRecord& area, const NetAddress* link, bool export_mode) {
  SetAttr(m.Header.Attribute, kAttrFileAttached, false);
  SetAttr(m.Header.Attribute, kAttrHold, false);
  SetAttr(m.Header.Attribute, kAttrCrash, false);
  SetAttr(m.Header.Attribute, kAttrBit15, false);

  AddressList& collection = g_mail.downlinks;
  collection.clear();
  AddDownlinksToSeenBy(m, area.Downlinks, collection);
  PackedCopy& rendered = g_mail.rendered;
  rendered.Valid = false;
  // The packed copies go out with the stored message or not at all: held
  // until it is stored, so that a run ending on a store that fails sends
  // none of them (TakeBackUnsentMessage).
  if (!export_mode) g_outbound.work_packets.Hold();
  for (const NetAddress& downlink : collection) {
    if (!export_mode && BroughtIt(downlink, m, link)) continue;
    SetAttr(m.Header.Attribute, kAttrLocal, true);
    SendCopy(m, downlink, export_mode, rendered);
  }
  if (export_mode) return;

  if (area.AreaNumber <= 0) {
    Log(6, " - Killed", false);
  } else if (g_node.settings.EchoImport) {
    StoreTossedEcho(m, area);
  } else {
    // Without echo import the message waits in the netmail directory as
    // mail from elsewhere: marked local, the netmail export would take it
    // for mail written here and pack it under this system's name.
    SetAttr(m.Header.Attribute, kAttrLocal, false);
    StoreMessage(m, g_node.settings.NetMailDir, "Net Mail");
  }
  g_outbound.work_packets.Release();
}

void TakeBackUnsentMessage() {
  const bool stored = g_outbound.work_packets.ReleaseCutShort();
  if (!stored && !g_outbound.work_packets.Holding()) return;
  const DroppedCopies copies = g_outbound.work_packets.DropHeld();
  // The message files it made: its copies for marked downlinks in the
  // netmail directory, and the message itself once stored.
  for (const MessageFileMade& file : g_node.message_files) {
    for (AreaRecord& area : g_node.areas.Areas) GiveBackTopNumber(area.Dir, file.path);
  }
  RemoveMessageFilesMade(g_node.message_files);
  g_node.message_files.clear();
  std::string line =
      stored ? "The copies of a message could not all be packed" : "A message could not be stored";
  line += " - " + LongToText(static_cast<int32_t>(copies.not_sent)) + " packed copies not sent";
  if (copies.left > 0) line += ", " + LongToText(static_cast<int32_t>(copies.left)) + " sent before";
  Log(3, line + "; the next run tosses it again");
}

void SendCopy(const Message& m, const NetAddress& downlink, bool export_mode) {
  PackedCopy rendered;
  SendCopy(m, downlink, export_mode, rendered);
}

void SendCopy(const Message& m, const NetAddress& downlink, bool export_mode, PackedCopy& rendered) {
  const NetAddress orig = ChooseOwnAddress(downlink);
  uint16_t attr = m.Header.Attribute;
  SetAttr(attr, kAttrSent, false);
  SetAttr(attr, kAttrKillSent, true);
  const bool packets = m.AreaTag.empty() ? g_node.settings.MailPkt : g_node.settings.EchoPkt;
  const bool flagged = TestAttr(attr, kAttrCrash) || TestAttr(attr, kAttrHold) ||
                       TestAttr(attr, kAttrFileAttached) || TestAttr(attr, kAttrBit15);
  const bool packed = packets && !IsOwnAddress(downlink) && !flagged && downlink.Marked == 0;

  // The copy packed for an earlier downlink of this message differs from
  // this one's only in its address words when the origin and the
  // destination's zone, net, point and point net are the same: those words
  // are written over and the bytes go out again.
  if (packed && rendered.Valid && SameAddress(rendered.Orig, orig) &&
      rendered.Orig.PointNet == orig.PointNet && rendered.DestZone == downlink.Zone &&
      rendered.DestNet == downlink.Net && rendered.DestPoint == downlink.Point &&
      rendered.DestPointNet == downlink.PointNet && rendered.ExportMode == export_mode &&
      rendered.Attribute == attr) {
    NetAddress written_orig = orig;
    NetAddress written_dest = downlink;
    AddressesForWriting(written_orig, written_dest);
    uint8_t* words = reinterpret_cast<uint8_t*>(rendered.Bytes.data());
    PutU16LE(words + kPackedOrigNode, static_cast<uint16_t>(written_orig.Node));
    PutU16LE(words + kPackedDestNode, static_cast<uint16_t>(written_dest.Node));
    PutU16LE(words + kPackedOrigNet, static_cast<uint16_t>(written_orig.Net));
    PutU16LE(words + kPackedDestNet, static_cast<uint16_t>(written_dest.Net));
    g_outbound.work_packets.Append(written_dest, downlink.Flavour, rendered.Bytes);
    if (LogWanted(6)) Log(6, " (" + FullAddressText(downlink) + ")", false);
    return;
  }

  // Every field is set; the kept copy's room is used again.
  Message& copy = g_mail.copy;
  copy.Header = m.Header;
  copy.TextLength = m.TextLength;
  copy.Text = m.Text;
  copy.OriginLine = m.OriginLine;
  copy.TrailerLines = m.TrailerLines;
  copy.AreaTag = m.AreaTag;
  copy.Dest = downlink;
  copy.Orig = orig;
  if (export_mode) {
    NetAddress mapped = copy.Orig;
    MapAddress(mapped);
    SetOriginAddress(copy, mapped);
  }
  // Room for the own addresses and the PATH entry added below.
  copy.Path.reserve(m.Path.size() + 1);
  copy.Path.assign(m.Path.begin(), m.Path.end());
  copy.SeenBy.reserve(m.SeenBy.size() + g_node.settings.OwnAddresses.size());
  copy.SeenBy.assign(m.SeenBy.begin(), m.SeenBy.end());
  for (const NetAddress& own : g_node.settings.OwnAddresses) {
    if (own.Zone == copy.Orig.Zone && own.Net == copy.Orig.Net) SeenByInsert(own, copy.SeenBy);
  }
  AppendToPath(copy);
  copy.Header.Attribute = attr;

  if (packed) {
    NetAddress written_orig = copy.Orig;
    NetAddress written_dest = copy.Dest;
    AddressesForWriting(written_orig, written_dest);
    rendered.Bytes.clear();
    rendered.Bytes.reserve(copy.TextLength + 1024);
    AppendPackedBytes(copy, rendered.Bytes);
    rendered.Valid = true;
    rendered.ExportMode = export_mode;
    rendered.Attribute = attr;
    rendered.Orig = orig;
    rendered.DestZone = downlink.Zone;
    rendered.DestNet = downlink.Net;
    rendered.DestPoint = downlink.Point;
    rendered.DestPointNet = downlink.PointNet;
    g_outbound.work_packets.Append(written_dest, downlink.Flavour, rendered.Bytes);
  } else {
    StoreMessage(copy, g_node.settings.NetMailDir, "");
  }
  if (LogWanted(6)) Log(6, " (" + FullAddressText(copy.Dest) + ")", false);
}

void StoreTossedEcho(Message& m, AreaRecord& area) {
  SetAttr(m.Header.Attribute, kAttrSent, true);
  SetAttr(m.Header.Attribute, kAttrKillSent, false);
  SetAttr(m.Header.Attribute, kAttrLocal, false);
  if (area.Dir.HighMsgNo == 0) {
    MessageNumbers numbers = ScanMessageNumbers(area.Dir.DirPath);
    area.Dir.HighMsgNo = numbers.Highest;
    if (numbers.Count == 0) {
      WriteHighWaterMark(area.Dir.DirPath, 1);
      area.Dir.HighMsgNo = 1;
      area.MarkFollows = true;
    } else if (MoveMessageOffMark(area.Dir)) {
      // Somebody's message was in the mark's place: moved to the top, it
      // is still to be exported, so the mark (1 now) stays behind it.
      area.MarkFollows = false;
    } else {
      area.MarkFollows = ReadHighWaterMark(area.Dir.DirPath) == area.Dir.HighMsgNo;
    }
  }
  m.AreaTag.clear();
  if (g_node.settings.NoSeenBy) m.SeenBy.clear();
  if (g_node.settings.NoPath) m.Path.clear();
  area.ReceivedMail = true;
  StoreMessage(m, area.Dir, area.Tag);
  if (area.MarkFollows) area.MarkPending = true;
}

void WritePendingHighWaterMark(AreaRecord& area) {
  if (!area.MarkPending) return;
  area.MarkPending = false;
  WriteHighWaterMark(area.Dir.DirPath, area.Dir.HighMsgNo);
}

void WritePendingHighWaterMarks() {
  for (AreaRecord& area : g_node.areas.Areas) WritePendingHighWaterMark(area);
}

void StoreNetmailHere(Message& m) {
  SetAttr(m.Header.Attribute, kAttrSent, true);
  SetAttr(m.Header.Attribute, kAttrKillSent, false);
  SetAttr(m.Header.Attribute, kAttrLocal, false);
  std::string to = Trim(
      std::string(reinterpret_cast<const char*>(m.Header.ToUserName.data()), m.Header.ToUserName.size()));
  to = UpperCase(to.substr(0, to.find('\0')));
  if (to == "SYSOP") SetHeaderText(m.Header.ToUserName, g_node.settings.SysopName);
  StoreMessage(m, g_node.settings.NetMailDir, "Net Mail");
}

}  // namespace tovak
