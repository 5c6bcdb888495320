// The echomail scan; see echo.h.
#include "export/echo.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "common/address.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/msgtext.h"
#include "formats/seenby.h"
#include "mail/dispatch.h"
#include "mail/msgid.h"
#include "mail/signature.h"
#include "node/areas.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/state.h"
#include "platform/file.h"

namespace tovak {
namespace {

constexpr std::string_view kOriginPrefix = " * Origin: ";
// Longest origin line taken over from a message's text, without its line
// end.
constexpr size_t kMaxTextOriginLine = 80;

// The first line of the ORIGIN file at path, at most kMaxAreaOriginLine
// characters of it; false when the file cannot be opened. The line ends at
// CR, LF or Ctrl-Z (the DOS end-of-file mark).
bool ReadOriginFileLine(const std::string& path, std::string& line) {
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file) != 0) return false;
  char buffer[kMaxAreaOriginLine];
  size_t got = 0;
  CheckDos(platform::ReadFile(file, buffer, sizeof buffer, got), TK_AT);
  platform::CloseQuietly(file);  // only read
  size_t n = 0;
  while (n < got && buffer[n] != '\r' && buffer[n] != '\n' && buffer[n] != 0x1A) ++n;
  line.assign(buffer, n);
  return true;
}

// True when line is text that may stand in an origin line: no zero byte
// (it would end the packed message early), no other control character.
bool IsOriginText(std::string_view line) {
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 && u != '\t') return false;
  }
  return true;
}

// The path of message number n of a directory (path form).
std::string MessagePath(const AreaRecord& area, int32_t n) {
  return area.Dir.DirPath + LongToText(n) + ".MSG";
}

// Exports message n of area, read into m: completes it, hands it to the
// dispatch and has its file marked sent once the copies are out.
void ExportOneMessage(Message& m, AreaRecord& area, const std::string& area_origin, int32_t n) {
  Message stored;
  if (!PrepareLocalEcho(m, area, area_origin, stored)) return;
  const std::string path = MessagePath(area, n);
  // With MSGID, one at the top of the text it shares with the copy its
  // file is rewritten from.
  if (GiveMsgId(m, MsgIdAddressOf(area), kMessageTextBufferSize, path)) {
    stored.Text = m.Text;
    stored.TextLength = m.TextLength;
  }
  m.AreaTag = area.Tag;
  Log(6, "MsgNo " + LongToText(n), false);
  TossEcho(m, area, nullptr, true, [&]() {
    // Its copies on the disk before its file is marked sent.
    g_outbound.work_packets.FlushDurably();
    RewriteStoredMessage(path, stored, false);
  });
  Log(6, " ");
}

bool IsExportedLocal(const Message& m) {
  return TestAttr(m.Header.Attribute, kAttrSent) && TestAttr(m.Header.Attribute, kAttrLocal);
}

// A local message above the high-water mark that is marked sent already:
// exported by a run that ended before it wrote the mark. Its file is marked
// sent once its copies are packed, and its signature recorded right after;
// a run killed in between left it sent with no signature in the store,
// where a copy coming back from a downlink would be taken for new mail.
// The signature is recorded now, made as the export made it (its date text
// from the date-written stamp, its text cut before the origin line). (With the high-water mark lost, a
// message sent long ago whose signature has aged out of the store gets it again for a while: it only keeps a
// copy of that message from coming back in.)
void RecordExportedSignature(Message& m, const AreaRecord& area, const std::string& path) {
  DateTextFromStamp(m.Header.DateWritten, m.Header.DateTime);
  SplitControlLines(m, true);
  if (RecordSignatureIfMissing(MakeSignature(area.Tag, m))) {
    Log(3, "Signature of " + path + " recorded: marked sent, it was not in the store");
  }
}

// Scans one area that has a message directory.
void ScanArea(AreaRecord& area) {
  MessageNumbers numbers = ScanMessageNumbers(area.Dir.DirPath);
  area.Dir.HighMsgNo = numbers.Highest;
  // Somebody's message in the mark's place goes to the top, to be exported
  // below like any other.
  if (MoveMessageOffMark(area.Dir)) numbers.Highest = area.Dir.HighMsgNo;
  int32_t mark = ReadHighWaterMark(area.Dir.DirPath);
  if (mark >= numbers.Highest) {
    Log(6, " - No New Messages ");
  } else {
    Log(6, " ");
    const std::string area_origin = AreaOriginLine(area);
    // The messages are read into the current message, one by one.
    Message& m = g_formats.message;
    if (mark < numbers.Lowest) mark = numbers.Lowest - 1;
    for (int32_t n = mark + 1; n <= numbers.Highest; ++n) {
      const std::string path = MessagePath(area, n);
      if (!FileExists(path)) continue;
      if (ReadStoredMessage(path, m)) {
        if (IsExportedLocal(m)) {
          RecordExportedSignature(m, area, path);
        } else {
          ExportOneMessage(m, area, area_origin, n);
        }
      } else if (platform::FileSizeOf(path) >= 0 && !platform::IsLink(path)) {
        // The loader says nothing about a file too short to hold a header.
        Log(2, path + " is cut short (no whole message header) - not exported");
      }
      ResetMessage(m);
      CheckBreak();
    }
  }
  // An empty directory gets the mark 1 that tossing into it would write.
  if (area.Dir.HighMsgNo < 1) area.Dir.HighMsgNo = 1;
  WriteHighWaterMark(area.Dir.DirPath, area.Dir.HighMsgNo);
}

}  // namespace

std::string AreaOriginLine(const AreaRecord& area) {
  std::string origin = g_node.settings.DefaultOriginLine;
  const std::string path = area.Dir.DirPath + "ORIGIN";
  std::string line;
  if (FileExists(path) && ReadOriginFileLine(path, line)) {
    if (line.empty()) {
      Log(2, path + " is empty - default origin line used for " + area.Tag);
    } else if (!IsOriginText(line)) {
      Log(2, path + " is not text - default origin line used for " + area.Tag);
    } else {
      origin = std::string(kOriginPrefix) + line;
    }
  }
  if (origin.size() > kMaxAreaOriginLine) origin.resize(kMaxAreaOriginLine);
  return origin;
}

bool PrepareLocalEcho(Message& m, const AreaRecord& area, const std::string& area_origin, Message& stored) {
  if (TestAttr(m.Header.Attribute, kAttrSent) || !TestAttr(m.Header.Attribute, kAttrLocal)) return false;

  const uint16_t p = FindOriginLine(m);
  if (p == 0) {
    m.OriginLine.clear();
    if (!area_origin.empty()) {
      // Run into a last line that has no line end, it would be no origin
      // line at all.
      if (m.TextLength > 0 && !IsLineEndAt(m, m.TextLength)) m.OriginLine = "\r";
      m.OriginLine += area_origin + "\r\n";
    }
  } else {
    // Control lines behind the origin line: a message that has travelled.
    const bool travelled = FindLineStart(m, kSeenByRead, p) > 0;
    size_t e = p;
    while (e <= m.TextLength && m.Text[e - 1] != kCr && m.Text[e - 1] != 0) ++e;
    const size_t length = std::min(e - p, kMaxTextOriginLine);
    m.TextLength = static_cast<uint16_t>(p - 1);
    if (travelled) return false;
    m.OriginLine.assign(reinterpret_cast<const char*>(m.Text) + p - 1, length);
    m.OriginLine += "\r\n";
  }

  m.AreaTag.clear();
  m.SeenBy.clear();
  m.Path.clear();
  m.TrailerLines.clear();
  if (m.TextLength == 0) return false;

  DateTextFromStamp(m.Header.DateWritten, m.Header.DateTime);

  if (!g_node.settings.NoSeenBy) {
    m.SeenBy.clear();
    m.Orig = g_node.settings.OwnAddresses.front();
    m.Dest = g_node.settings.OwnAddresses.front();
    AddressList unused;
    AddDownlinksToSeenBy(m, area.Downlinks, unused);
  }

  stored = m;
  SetAttr(stored.Header.Attribute, kAttrSent, true);

  if (!g_node.settings.NoSeenBy) m.SeenBy.clear();
  return true;
}

void ExportEchoMail() {
  Log(5, "Exporting Echo Mail");
  g_node.crash.PktName.clear();
  WriteAreaListFile();
  for (AreaRecord& area : g_node.areas.Areas) {
    Log(6, "Scanning: " + area.Tag, false);
    if (area.AreaNumber == kAreaHeld) {
      // Its message directory was missing when the areas file was read.
      Log(6, " - Message Path missing");
      continue;
    }
    if (area.AreaNumber <= 0) {
      Log(6, " - Passthrough Area");
      continue;
    }
    ScanArea(area);
    CheckBreak();
  }
}

}  // namespace tovak
