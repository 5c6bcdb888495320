// Message directories; see msgdir.h.
#include "formats/msgdir.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/bounded.h"
#include "common/codec.h"
#include "common/run_end.h"
#include "common/text.h"
#include "common/version.h"
#include "node/crash.h"
#include "node/diskguard.h"
#include "node/log.h"
#include "node/state.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

std::string MsgFileName(int16_t number) { return IntToText(number) + ".msg"; }

constexpr char kMarkSubject[] = "High Water Mark";
constexpr char kMarkName[] = "Tovak";

// The number after `number` in dir; ends the run when the numbers a message
// file can carry are used up.
int32_t NextMessageNumber(const MessageDir& dir, int32_t number) {
  if (++number > kMaxMessageNumber) {
    // Every number a message file can carry is used: the area must be
    // renumbered or emptied before more mail can be stored in it.
    Fatal(1, "Message area " + dir.DirPath + " is full (" + IntToText(kMaxMessageNumber) + ".MSG reached)");
  }
  return number;
}

// What 1.msg of a directory holds.
enum class MarkFile {
  kNone,     // no file (or nothing in it), or one never written through
  kMark,     // a high-water mark
  kMessage,  // anything else: somebody's message
};

// Reads the header of 1.msg of the directory (path form) into raw. A
// high-water mark is told by the header this program gives it: the subject
// "High Water Mark", from and to both this program's name (with the version
// of any run that wrote it) and the local, private and sent bits.
MarkFile ReadMarkFile(std::string_view dir_path, uint8_t (&raw)[kMessageHeaderSize], int64_t& size) {
  const std::string path = std::string(dir_path) + "1.msg";
  size = platform::FileSizeOf(path);
  if (size <= 0) return MarkFile::kNone;
  // A link is never read or written through (the writer logs it and leaves
  // it): a mark behind one is not the area's.
  if (platform::IsLink(path)) {
    LogLinkNotRead(path);
    return MarkFile::kNone;
  }
  if (size < static_cast<int64_t>(kMessageHeaderSize)) return MarkFile::kMessage;
  platform::File file;
  if (platform::OpenFile(path, platform::Access::kRead, file, platform::Links::kRefuse) != 0) {
    return MarkFile::kNone;
  }
  size_t got = 0;
  CheckDos(platform::ReadFile(file, raw, sizeof raw, got), TK_AT);
  platform::CloseQuietly(file);  // only read
  if (got < kMessageHeaderSize) return MarkFile::kMessage;
  MessageHeader header;
  DecodeMessageHeader(raw, header);
  const std::string from = HeaderText(header.FromUserName);
  const uint16_t attr = header.Attribute;
  const bool mark = HeaderText(header.Subject) == kMarkSubject && from.starts_with(kMarkName) &&
                    HeaderText(header.ToUserName) == from && TestAttr(attr, kAttrLocal) &&
                    TestAttr(attr, kAttrPrivate) && TestAttr(attr, kAttrSent);
  return mark ? MarkFile::kMark : MarkFile::kMessage;
}

// Creates the new message file `name` (a number above the directory's
// HighMsgNo) in the directory dir_path; gives its DOS code. The directory
// record is the only source of new numbers: the directory was scanned this
// run in every letter case and HighMsgNo is at least the highest number
// found, so the name is created in its exact case without looking for it in
// others. The create-new open still refuses an exact name that exists (5).
// The directory is resolved once and kept in dir: a create in the kept host
// directory that finds it gone (renamed or removed) resolves it afresh.
int CreateMessageFile(const std::string& dir_path, const std::string& name, platform::File& file) {
  auto& kept = g_node.message_dir_hosts;
  auto found = kept.find(dir_path);
  if (found != kept.end()) {
    const int err = platform::CreateNewFileIn(found->second, name, file);
    if (err != platform::kDosPathNotFound) return err;
    kept.erase(found);
  }
  std::string host_dir;
  if (!platform::ResolveDirectory(dir_path, host_dir)) return platform::kDosPathNotFound;
  kept[dir_path] = host_dir;
  return platform::CreateNewFileIn(host_dir, name, file);
}

}  // namespace

int64_t OpenForWriting(std::string_view path, platform::File& file) { return DiskSpaceGuard(path, file); }

namespace {

// Claims the next number of dir whose file does not exist yet in its exact
// case, so that a file another program wrote during the run under that name
// is never overwritten or mixed: the file is created and left open at its
// start (through the disk-space guard), path names it and dir.HighMsgNo
// becomes its number.
void ClaimMessageFile(MessageDir& dir, std::string& path, platform::File& file) {
  int32_t number = dir.HighMsgNo;
  while (true) {
    number = NextMessageNumber(dir, number);
    const std::string name = MsgFileName(static_cast<int16_t>(number));
    path = dir.DirPath + name;
    int err = CreateMessageFile(dir.DirPath, name, file);
    if (err == 0) {
      dir.HighMsgNo = static_cast<int16_t>(number);
      // The claimed file stays open for the guard and the writing; the
      // guard's reopening refuses a link put at the name meanwhile.
      if (DiskSpaceGuardOpened(path, file) >= 0) break;
      continue;
    }
    // Any entry takes the number: a file, a directory, a link (a dangling
    // one too, which is never followed or written through).
    if (err != platform::kDosAccessDenied || !platform::EntryExists(path)) CheckDos(err, TK_AT);
    if (platform::IsLink(path)) LogLinkLeftAlone(path);
  }
}

// Notes a message file made (see StoreMessage) and logs it.
int16_t MessageFileStored(MessageDir& dir, std::string path, int64_t written, std::string_view label) {
  if (g_node.note_message_files) g_node.message_files.push_back(MessageFileMade{std::move(path), written});
  if (!label.empty() && LogWanted(6)) {
    Log(6, " - Tossed [" + std::string(label) + "] " + IntToText(dir.HighMsgNo) + ".MSG", false);
  }
  return dir.HighMsgNo;
}

}  // namespace

int16_t StoreMessage(const Message& message, MessageDir& dir, std::string_view label) {
  if (dir.DirPath.empty()) {
    Log(6, " - Killed", false);
    return 0;
  }
  std::string path;
  platform::File file;
  ClaimMessageFile(dir, path, file);
  const int64_t written = WriteStoredMessage(message, file, IsNetMailDir(dir.DirPath), true);
  return MessageFileStored(dir, std::move(path), written, label);
}

int16_t StoreTextFrom(const MessageHeader& header, platform::File& source, int64_t offset, int64_t length,
                      MessageDir& dir, std::string_view label) {
  if (dir.DirPath.empty()) {
    Log(6, " - Killed", false);
    return 0;
  }
  std::string path;
  platform::File file;
  ClaimMessageFile(dir, path, file);
  MessageHeader h = header;
  PrepareStoredHeader(h, true);
  std::vector<uint8_t> chunk(kMessageHeaderSize);
  EncodeMessageHeader(h, chunk.data());
  WriteNewMessageBytes(file, chunk.data(), chunk.size());
  // The text goes over in pieces of a bounded size, so that a text of any
  // length is copied without being held whole.
  constexpr int64_t kPiece = 65536;
  chunk.resize(kPiece);
  for (int64_t done = 0; done < length;) {
    const size_t n = static_cast<size_t>(std::min(kPiece, length - done));
    CheckDos(platform::ReadExactAt(source, chunk.data(), n, offset + done), TK_AT);
    WriteNewMessageBytes(file, chunk.data(), n);
    done += static_cast<int64_t>(n);
  }
  const uint8_t zero = 0;
  WriteNewMessageBytes(file, &zero, 1);
  CheckDos(platform::CloseFile(file), TK_AT);
  return MessageFileStored(dir, std::move(path), static_cast<int64_t>(kMessageHeaderSize) + length + 1,
                           label);
}

bool GiveBackTopNumber(MessageDir& dir, std::string_view path) {
  if (dir.HighMsgNo <= 0 || path != dir.DirPath + MsgFileName(dir.HighMsgNo)) return false;
  --dir.HighMsgNo;
  return true;
}

int RemoveEmptyTopMessages(std::string_view dir_path) {
  std::vector<platform::DirEntry> entries;
  if (platform::FindFiles(std::string(dir_path) + "*.MSG", platform::kAttrAnyFile, entries) != 0) return 0;
  std::vector<std::pair<int32_t, const platform::DirEntry*>> numbered;
  for (const platform::DirEntry& entry : entries) {
    const std::string_view stem = std::string_view(entry.name).substr(0, entry.name.find('.'));
    if (!IsNumber(stem)) continue;
    const int32_t n = TextToLong(stem);
    if (n > 0 && n <= kMaxMessageNumber) numbered.emplace_back(n, &entry);
  }
  std::sort(numbered.begin(), numbered.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  int removed = 0;
  for (const auto& [number, entry] : numbered) {
    // Shorter than a message header: cut by a power cut or crash.
    if (entry->size >= static_cast<int64_t>(kMessageHeaderSize) || entry->is_directory || entry->is_other)
      break;
    const std::string path = std::string(dir_path) + entry->name;
    if (platform::IsLink(path)) break;  // never followed
    if (entry->size == 0) {
      CheckDos(platform::DeleteFile(path), TK_AT);
      Log(3, "Empty message " + path + " left by a stopped run removed");
    } else {
      SetAsideCutMessage(path, entry->size);
    }
    ++removed;
  }
  return removed;
}

void SetAsideCutMessage(const std::string& path, int64_t size) {
  if (size == 0) {
    CheckDos(platform::DeleteFile(path), TK_AT);
    Log(3, "Message file " + path + " was left empty by a power cut or crash - removed");
    return;
  }
  const std::string aside = path + ".cut";
  CheckDos(platform::ReplaceFile(path, aside), TK_AT);
  Log(3, "Message file " + path + " was cut short by a power cut or crash - set aside as " + aside);
}

int16_t ReadHighWaterMark(std::string_view dir_path) {
  // Only the header matters; reading it alone leaves the current message
  // and its text buffer untouched.
  uint8_t raw[kMessageHeaderSize];
  int64_t size = 0;
  if (ReadMarkFile(dir_path, raw, size) != MarkFile::kMark ||
      size > static_cast<int64_t>(kMessageHeaderSize + kMessageTextBufferSize)) {
    return 1;
  }
  int16_t mark = static_cast<int16_t>(GetU16LE(raw + msghdr::kReplyTo));
  return mark > 0 ? mark : 1;
}

bool MoveMessageOffMark(MessageDir& dir) {
  uint8_t raw[kMessageHeaderSize];
  int64_t size = 0;
  if (ReadMarkFile(dir.DirPath, raw, size) != MarkFile::kMessage) return false;
  const std::string from = dir.DirPath + "1.msg";
  int32_t number = std::max<int32_t>(dir.HighMsgNo, 1);
  std::string to;
  while (true) {
    number = NextMessageNumber(dir, number);
    to = dir.DirPath + MsgFileName(static_cast<int16_t>(number));
    // Never replaces: an entry at the number (in any letter case) is passed
    // over.
    const int err = platform::RenameFile(from, to);
    if (err == 0) break;
    if (err != platform::kDosAccessDenied || !platform::EntryExists(to)) CheckDos(err, TK_AT);
  }
  dir.HighMsgNo = static_cast<int16_t>(number);
  Log(2, dir.DirPath + "1.MSG is a message, not a high-water mark: moved to " + dir.DirPath +
             IntToText(dir.HighMsgNo) + ".MSG");
  WriteHighWaterMark(dir.DirPath, 1);
  return true;
}

void WriteHighWaterMark(std::string_view dir_path, int16_t number) {
  Message m;
  std::string name = std::string(kMarkName) + VersionText;
  SetHeaderText(m.Header.FromUserName, name);
  SetHeaderText(m.Header.ToUserName, name);
  MessageDateNow(m.Header.DateTime);
  SetHeaderText(m.Header.Subject, kMarkSubject);
  SetAttr(m.Header.Attribute, kAttrLocal, true);
  SetAttr(m.Header.Attribute, kAttrPrivate, true);
  SetAttr(m.Header.Attribute, kAttrSent, true);
  m.Header.ReplyTo = static_cast<uint16_t>(number);
  std::string text = std::string("This is a high water mark created by Tovak ") + VersionText + "\r\n";
  m.Text = reinterpret_cast<uint8_t*>(text.data());
  m.TextLength = static_cast<uint16_t>(text.size());
  if (!g_node.settings.OwnAddresses.empty()) {
    m.Orig = g_node.settings.OwnAddresses.front();
    m.Dest = g_node.settings.OwnAddresses.front();
  }
  RewriteStoredMessage(std::string(dir_path) + "1.msg", m, IsNetMailDir(dir_path));
}

bool IsNetMailDir(std::string_view dir_path) {
  const std::string& net = g_node.settings.NetMailDir.DirPath;
  if (net.empty()) return false;
  // Compared as DOS did: the first kMaxText bytes, letter case and the
  // kind of separator ignored.
  const std::string_view a = std::string_view(net).substr(0, kMaxText);
  const std::string_view b = dir_path.substr(0, kMaxText);
  if (a.size() != b.size()) return false;
  auto key = [](char c) {
    if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
    return c == '\\' ? '/' : c;
  };
  for (size_t i = a.size(); i-- > 0;) {
    if (a[i] != b[i] && key(a[i]) != key(b[i])) return false;
  }
  return true;
}

}  // namespace tovak
