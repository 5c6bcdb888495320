// The files of the net-file directory that mail from outside may send on;
// see mail/inboundfiles.h. Works on
// g_mail.inbound_files.
#include "mail/inboundfiles.h"

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/files.h"
#include "common/text.h"
#include "common/textfile.h"
#include "mail/state.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace tovak {

namespace {

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and gives
// false.
bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}
// The size check comes first because substr with a start past the end would throw.
bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Plain concatenation: IvrelPath must already end in its separator.
std::string RecordPath() { return g_node.settings.IvrelPath + std::string(kSeenFilesName); }

// The key of the regular file `name` of the net-file directory; false for
// a link, a directory or no file.
bool KeyOf(const std::string& name, InboundFileKey& key) {
  uint64_t device = 0, inode = 0;
  if (!platform::RegularFileIdentity(g_node.settings.NetFilePath + name, device, inode)) return false;
  // The device number is fetched but not kept. The same name under a new inode, or a new name for
  // the same inode, is a different key.
  key = {inode, UpperCase(name)};
  return true;
}

// loaded is set before reading, so the record is read at most once per run. A read that fails is
// not retried, and the record counts as empty.
void LoadRecord() {
  if (g_mail.inbound_files.loaded) return;
  g_mail.inbound_files.loaded = true;
  if (!platform::EntryExists(RecordPath())) return;
  const int error = ReadTextLines(RecordPath(), [](std::string& line, bool overlong) {
    // A line reads "S inode NAME" or "R inode address NAME". An overlong line, one shorter than
    // four characters, one without a space in second place or one with an unknown kind is dropped
    // without a word. Digits that fail to parse give inode 0.
    if (overlong || line.size() < 4 || line[1] != ' ') return;
    const char kind = line[0];
    const size_t inode_end = line.find(' ', 2);
    if (inode_end == std::string::npos) return;
    const uint64_t inode = std::strtoull(line.substr(2, inode_end - 2).c_str(), nullptr, 10);
    std::string rest = line.substr(inode_end + 1);
    if (kind == 'S') {
      g_mail.inbound_files.seen.insert({inode, UpperCase(rest)});
    } else if (kind == 'R') {
      // In "R 77 1:2/3 FOO.ZIP" the address runs up to the first space of the rest, and the name
      // is everything after it.
      const size_t dest_end = rest.find(' ');
      if (dest_end == std::string::npos) return;
      g_mail.inbound_files.reserved[{inode, UpperCase(rest.substr(dest_end + 1))}] = rest.substr(0, dest_end);
    }
  });
  if (error != 0) {
    // loaded_text stays empty here, so any later RecordInboundFiles with something to say writes
    // the record.
    Log(2, "Unable to read " + RecordPath() + " - DOS error " + IntToText(static_cast<int16_t>(error)));
    return;
  }
  // The record as it would be written again (reserved lines first), to
  // tell whether it changed.
  std::string& text = g_mail.inbound_files.loaded_text;
  // The map and set iterate in sorted order, the same order RecordInboundFiles builds its text in.
  // An unchanged record therefore compares equal.
  for (const auto& [key, dest] : g_mail.inbound_files.reserved) {
    text += "R " + std::to_string(key.first) + " " + dest + " " + key.second + "\n";
  }
  for (const InboundFileKey& key : g_mail.inbound_files.seen) {
    text += "S " + std::to_string(key.first) + " " + key.second + "\n";
  }
}

}  // namespace

bool IsOwnOrMailFileName(std::string_view name) {
  const std::string upper = UpperCase(std::string(name));
  for (std::string_view prefix : {"BADPKT.", "BADARC.", "TK_", "TKMOVE.", "TKARC.", "TOVAK."}) {
    if (StartsWith(upper, prefix)) return true;
  }
  for (std::string_view suffix : {".PKT", ".RDO", ".BSY", ".CSY", ".TKB"}) {
    if (EndsWith(upper, suffix)) return true;
  }
  // A mail archive: an extension of a day's two letters and one more.
  const size_t dot = upper.rfind('.');
  // A difference of 4 means a three-character extension. For "00010002.MO0" the dot is at 8 and
  // the size is 12, and "MO" is compared with each of kTwoLetterDayNames.
  if (dot != std::string::npos && upper.size() - dot == 4) {
    for (std::string_view day : kTwoLetterDayNames) {
      if (upper.substr(dot + 1, 2) == day) return true;
    }
  }
  return false;
}

// noted is set even when the directory is empty. RecordInboundFiles then replaces the old seen set
// with whatever lies there now.
void NoteInboundFiles() {
  LoadRecord();
  g_mail.inbound_files.noted = true;
  std::vector<platform::DirEntry> entries;
  SearchFiles(g_node.settings.NetFilePath + "*", platform::kAttrAnyFile, entries);
  for (const platform::DirEntry& entry : entries) {
    // Directories and other entries are skipped here. KeyOf also refuses links and anything that
    // has vanished.
    if (entry.is_directory || entry.is_other) continue;
    // Names no attach from outside may claim anyway are left out: an
    // inbound holding only mail keeps the record as it is.
    InboundFileKey key;
    if (!IsOwnOrMailFileName(entry.name) && KeyOf(entry.name, key)) g_mail.inbound_files.lying.insert(key);
  }
}

bool MayForwardFromInbound(const std::string& name, const NetAddress& dest, std::string& why) {
  if (IsOwnOrMailFileName(name)) {
    why = "a file of this system's own or mail to toss";
    return false;
  }
  InboundFileKey key;
  if (!KeyOf(name, key)) {
    why = "no regular file in the net-file directory";
    return false;
  }
  LoadRecord();
  // A reservation outranks the seen and announced sets. It is matched by the destination's full
  // address text, so a file reserved for one node stays refused to every other.
  const auto reserved = g_mail.inbound_files.reserved.find(key);
  if (reserved != g_mail.inbound_files.reserved.end()) {
    if (reserved->second == FullAddressText(dest)) return true;
    why = "it waits for mail to " + reserved->second;
    return false;
  }
  if (g_mail.inbound_files.seen.count(key) != 0 || g_mail.inbound_files.announced.count(key) != 0) {
    why = "it was there before this message's session";
    return false;
  }
  return true;
}

// A file that is gone reserves nothing. A second reservation replaces the first destination.
void ReserveInboundFile(const std::string& name, const NetAddress& dest) {
  InboundFileKey key;
  if (!KeyOf(name, key)) return;
  LoadRecord();
  g_mail.inbound_files.reserved[key] = FullAddressText(dest);
  g_mail.inbound_files.changed = true;
}

void NoteInboundFileAnnounced(const std::string& name) {
  InboundFileKey key;
  if (!KeyOf(name, key)) return;
  // Announcing both ends a reservation and blocks any later claim.
  g_mail.inbound_files.reserved.erase(key);
  g_mail.inbound_files.announced.insert(key);
  g_mail.inbound_files.changed = true;
}

void RecordInboundFiles() {
  InboundFileState& state = g_mail.inbound_files;
  // A run that neither tossed nor changed anything leaves the record untouched.
  if (!state.noted && !state.changed) return;
  // A tossing run takes the files present at its start as the new seen set, so files that have
  // gone drop out. Any other run keeps the old set.
  std::set<InboundFileKey> seen = state.noted ? state.lying : state.seen;
  seen.insert(state.announced.begin(), state.announced.end());
  std::string text;
  for (const auto& [key, dest] : state.reserved) {
    // A reserved file still there with its inode stays reserved.
    InboundFileKey now;
    // An entry whose file has gone or has a new inode is dropped. One that is still there is
    // listed only as an R line.
    if (!KeyOf(key.second, now) || now != key) continue;
    seen.erase(key);
    text += "R " + std::to_string(key.first) + " " + dest + " " + key.second + "\n";
  }
  for (const InboundFileKey& key : seen) text += "S " + std::to_string(key.first) + " " + key.second + "\n";
  // Written only when it says something new.
  if (text == state.loaded_text) return;
  const std::string path = RecordPath();
  // The text goes to a side file that then replaces the record, so a failed write leaves the old
  // record whole. kRefuse keeps the side file from being created through a link.
  const std::string fresh = path + ".new";
  platform::File file;
  int error = platform::CreateFile(fresh, file, platform::Links::kRefuse);
  if (error == 0) error = platform::WriteFile(file, text.data(), text.size());
  // The file is closed even after a failed write. Its close error counts only when nothing failed
  // before it.
  if (file.IsOpen()) {
    const int closed = platform::CloseFile(file);
    if (error == 0) error = closed;
  }
  if (error == 0) error = platform::ReplaceFile(fresh, path);
  if (error != 0) {
    // On any failure the side file is removed so that no partial record remains beside the old
    // one.
    platform::DeleteQuietly(fresh);
    Log(2, "Unable to write " + path + " - DOS error " + IntToText(static_cast<int16_t>(error)));
  }
}

}  // namespace tovak
