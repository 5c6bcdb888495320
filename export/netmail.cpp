// The netmail export; see export/netmail.h. Reads each message into
// g_formats.message and hands it on. Owns no globals.
#include "export/netmail.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/address.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "common/version.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/msgtext.h"
#include "mail/areafix.h"
#include "mail/msgid.h"
#include "mail/routing.h"
#include "mail/state.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/mapping.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/busy.h"
#include "outbound/names.h"
#include "outbound/pktwrite.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/file.h"
#include "platform/path.h"

namespace tovak {
namespace {

struct NumberedFile {
  int32_t number = 0;
  std::string path;
};

// The numbered message files of the netmail directory from its lowest to
// its highest number as they stand now.
std::vector<NumberedFile> NetmailFiles(MessageDir& dir) {
  const MessageNumbers numbers = ScanMessageNumbers(dir.DirPath);
  dir.HighMsgNo = numbers.Highest;
  std::vector<platform::DirEntry> entries;
  SearchFiles(dir.DirPath + "*.MSG", platform::kAttrAnyFile, entries);
  std::vector<NumberedFile> files;
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_directory) continue;
    const std::string stem = entry.name.substr(0, entry.name.find('.'));
    if (!IsNumber(stem)) continue;
    const int32_t number = TextToLong(stem);
    if (number < numbers.Lowest || number > numbers.Highest || number < 1) continue;
    files.push_back({number, dir.DirPath + entry.name});
  }
  std::stable_sort(files.begin(), files.end(),
                   [](const NumberedFile& a, const NumberedFile& b) { return a.number < b.number; });
  return files;
}

// DateTime from DateWritten: "DD Mon YY  HH:MM:SS" and a zero byte.
void DateTextFromDateWritten(MessageHeader& header) {
  const uint16_t date = header.DateWritten.Date;
  const uint16_t time = header.DateWritten.Time;
  const int month = (date >> 5) & 15;
  if (month == 0) return;
  const std::string text = TwoDigits(date & 31) + " " + std::string(MonthName(month)) + " " +
                           TwoDigits(((date >> 9) + 1980) % 100) + "  " + TwoDigits(time >> 11) + ":" +
                           TwoDigits((time >> 5) & 63) + ":" + TwoDigits((time & 31) * 2);
  header.DateTime.fill(0);
  for (size_t i = 0; i < text.size() && i + 1 < header.DateTime.size(); ++i) {
    header.DateTime[i] = static_cast<uint8_t>(text[i]);
  }
}

// A file-attach message this system stored for the mailer: the mailer's to
// send, not mail to pack.
bool IsOwnFileAnnouncement(const Message& m) {
  return TestAttr(m.Header.Attribute, kAttrFileAttached) && HeaderText(m.Header.FromUserName) == "ARCmail" &&
         HeaderText(m.Header.ToUserName) == std::string("Tovak-") + VersionText;
}

// Exports one local message; the file at path is changed only after the
// message has been packed.
void ExportLocal(Message& m, const std::string& path) {
  uint16_t& attr = m.Header.Attribute;
  m.Orig = ChooseOwnAddress(m.Dest);
  MapAddress(m.Orig);
  GiveMsgId(m, ChooseOwnAddress(m.Dest), kMessageTextBufferSize, path);

  const bool announce = g_node.settings.MailPkt && TestAttr(attr, kAttrFileAttached);
  // The message itself goes into a work packet in the archive directory;
  // only a flow file (OMMM) needs the zone's outbound directory now.
  std::string outbound;
  bool busy = false;
  const int16_t point = OutboundPoint(m.Dest);
  if (announce && g_node.settings.Ommm) {
    if (!ReadyOutboundDirectoryFor(m.Dest.Zone, m.Dest.Net, m.Dest.Node, point, outbound)) {
      Log(6, " ", true);
      Log(2, "No outbound directory " + outbound + " - net mail for " + FullAddressText(m.Dest) + " waits");
      return;
    }
    if (!TakeBusyFlag(outbound, m.Dest.Zone, m.Dest.Net, m.Dest.Node, point)) return;
    busy = true;
  }
  m.TrailerLines +=
      "\r\n\x01"
      "Exported: Tovak" +
      std::string(VersionText) + "@ " + FullAddressText(m.Orig) + " " + DateText() + " " + TimeText();
  if (m.TrailerLines.size() > kMaxTrailerLines) m.TrailerLines.resize(kMaxTrailerLines);
  SetOriginAddress(m, m.Orig);
  if (announce) AnnounceAttachedFiles(m.Dest, m.Header.Subject, FlavourOfMessage(attr), true);
  // Files and requests are announced to the destination itself, and their
  // message goes with them.
  const bool routable =
      !TestAttr(attr, kAttrFileAttached) && !TestAttr(attr, kAttrFileRequest) && !TestAttr(attr, kAttrBit15);
  PackNetMail(m, FlavourOfMessage(attr), routable);
  if (busy) ReleaseBusyFlag(outbound, m.Dest.Net, m.Dest.Node, point);
  Log(6, "- Packeted", false);

  // The packed message on the disk before its file is marked sent or
  // deleted.
  g_outbound.work_packets.FlushDurably();
  SetAttr(attr, kAttrSent, true);
  if (TestAttr(attr, kAttrKillSent)) {
    CheckDos(platform::DeleteFile(path), TK_AT);
    Log(6, "- Killed", false);
  } else {
    MapAddress(m.Dest);
    MapAddress(m.Orig);
    RewriteStoredMessage(path, m, true);
    Log(6, " ", false);
  }
}

// A local message to one of this system's own addresses has arrived where
// it is: it stays in the netmail directory, marked received, and no packet
// is made for this system itself. Mail for the points of an own address is
// not this system's and is packed for them.
void DeliverHere(Message& m, const std::string& path) {
  SetAttr(m.Header.Attribute, kAttrReceived, true);
  RewriteStoredMessage(path, m, true);
  Log(6, "- Delivered here", false);
}

// A request to the area manager written here: answered, then kept marked
// received or deleted (AREAFIXKILL). The answers it stored are added to the
// files the export visits, so that they leave with this run.
void AnswerLocalRequest(Message& m, const std::string& path, std::vector<NumberedFile>& files) {
  for (const std::string& reply : AnswerAreaFixRequest(m)) {
    const std::string name = reply.substr(reply.find_last_of('/') + 1);
    files.push_back({TextToLong(name.substr(0, name.find('.'))), reply});
  }
  if (g_node.settings.AreaFixKill) {
    CheckDos(platform::DeleteFile(path), TK_AT);
    Log(6, "- AreaFix request answered, killed", false);
    return;
  }
  SetAttr(m.Header.Attribute, kAttrReceived, true);
  RewriteStoredMessage(path, m, true);
  Log(6, "- AreaFix request answered", false);
}

}  // namespace

void ExportNetMail() {
  MessageDir& dir = g_node.settings.NetMailDir;
  std::vector<NumberedFile> files = NetmailFiles(dir);
  // Indexed: answers to requests are added while the list is walked.
  for (size_t index = 0; index < files.size(); ++index) {
    const NumberedFile file = files[index];
    CheckBreak();
    if (g_node.settings.ConsoleLevel >= 6) ConsoleWrite("\r");
    Log(6, "NetMsg: " + LongToText(file.number) + " ", false);
    Message& m = g_formats.message;
    if (!ReadStoredMessage(file.path, m)) {
      const int64_t size = platform::FileSizeOf(file.path);
      if (size >= 0 && !platform::IsLink(file.path)) {
        Log(6, " ", true);
        Log(2, file.path + " is shorter than a message header (" + LongToText(static_cast<int32_t>(size)) +
                   " bytes) - left alone");
      }
      continue;
    }
    if (m.TextLength == 0 || TestAttr(m.Header.Attribute, kAttrSent) || IsOwnFileAnnouncement(m)) {
      ResetMessage(m);
      continue;
    }
    const bool local = TestAttr(m.Header.Attribute, kAttrLocal);
    if (local) MapAddress(m.Dest);
    const bool for_here = local && IsOwnAddress(m.Dest);
    if (for_here && TestAttr(m.Header.Attribute, kAttrReceived)) {
      ResetMessage(m);  // delivered here by an earlier run
      continue;
    }
    DateTextFromDateWritten(m.Header);
    g_mail.mail_tossed = true;
    if (for_here && IsAreaFixRequest(m)) {
      AnswerLocalRequest(m, file.path, files);
    } else if (for_here) {
      DeliverHere(m, file.path);
    } else if (local) {
      ExportLocal(m, file.path);
    } else {
      RewriteStoredMessage(file.path, m, true);
      Log(6, " - Exported", false);
    }
    Log(6, " ");
    ResetMessage(m);
  }
  Log(6, " ");
}

}  // namespace tovak
