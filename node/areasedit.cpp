// The areas file as text, changed line by line, and its safe replacement;
// see node/areasedit.h.
#include "node/areasedit.h"

#include <algorithm>

#include "common/bounded.h"
#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "node/areas.h"
#include "platform/errors.h"
#include "platform/file.h"

namespace tovak {

// Splits the bytes at each "\n" and keeps every line's own end ("\r\n", "\n", or empty for a last
// line without one), so Bytes() gives back the input unchanged. For example, "A\r\nB" becomes "A"
// ending "\r\n" and "B" ending "". The first line is never parsed, so its tag stays empty and
// every tag search passes it over.
AreasText::AreasText(std::string_view bytes, const NetAddress& main) : main_(main) {
  size_t at = 0;
  while (at < bytes.size()) {
    Line line;
    const size_t lf = bytes.find('\n', at);
    if (lf == std::string_view::npos) {
      line.content = std::string(bytes.substr(at));
      at = bytes.size();
    } else {
      // "lf > at" keeps an empty line from looking at the previous line's last byte. A "\r" that
      // is not just before "\n" stays in the content.
      const bool cr = lf > at && bytes[lf - 1] == '\r';
      line.content = std::string(bytes.substr(at, lf - at - (cr ? 1 : 0)));
      line.end = cr ? "\r\n" : "\n";
      at = lf + 1;
    }
    // The first line is the origin text, never an area line.
    if (!lines_.empty()) Read(line);
    lines_.push_back(std::move(line));
  }
}

// Parses one line the way AddAreaLine does, but without ending the run. Words are split on blanks
// before the first ";". The tag is upper-cased and cut to kMaxTag. A word that is no address is
// kept with address false. Only zone and net carry from word to word, starting from main_. All
// positions are offsets into content, since entry is a prefix of it.
void AreasText::Read(Line& line) const {
  line.tag.clear();
  line.word_begin.clear();
  line.downlinks.clear();
  line.words_end = 0;
  const std::string_view content = line.content;
  const std::string_view entry = content.substr(0, content.find(';'));
  std::vector<size_t> word_end;
  size_t at = 0;
  while (at < entry.size()) {
    while (at < entry.size() && entry[at] == ' ') ++at;
    if (at >= entry.size()) break;
    const size_t begin = at;
    while (at < entry.size() && entry[at] != ' ') ++at;
    line.word_begin.push_back(begin);
    word_end.push_back(at);
  }
  // A line with fewer than two words, or whose first word starts with "-", keeps no tag, no word
  // positions and no downlinks, so every tag search skips it.
  if (line.word_begin.size() < 2 || entry[line.word_begin[0]] == '-') {
    line.word_begin.clear();
    return;
  }
  const size_t tag_begin = line.word_begin[1];
  line.tag = Bounded(UpperCase(entry.substr(tag_begin, word_end[1] - tag_begin)), kMaxTag);
  // The end of the last word before any comment, where Link inserts a new word.
  line.words_end = word_end.back();
  int16_t zone = main_.Zone;
  int16_t net = main_.Net;
  for (size_t n = 2; n < line.word_begin.size(); ++n) {
    Word word;
    word.begin = line.word_begin[n];
    word.length = word_end[n] - word.begin;
    std::string text = UpperCase(entry.substr(word.begin, word.length));
    // The prefix is at most two characters: an optional "*", then one of C, H or N. The address is
    // whatever follows it.
    if (!text.empty() && text.front() == '*') ++word.prefix;
    if (word.prefix < text.size() &&
        (text[word.prefix] == 'C' || text[word.prefix] == 'H' || text[word.prefix] == 'N')) {
      ++word.prefix;
    }
    const std::string address = text.substr(word.prefix);
    word.address = IsAddressForm(address);
    if (word.address) {
      word.read = ParseAddress(address);
      // With main_ 1:250, "200/5 6" reads as 1:200/5 and then 1:200/6.
      if (word.read.Zone <= 0) word.read.Zone = zone;
      zone = word.read.Zone;
      if (word.read.Net <= 0) word.read.Net = net;
      net = word.read.Net;
    }
    line.downlinks.push_back(word);
  }
}

// The distinct tags of all area lines, in byte order. A tag spread over several lines appears
// once.
std::vector<std::string> AreasText::Tags() const {
  std::vector<std::string> tags;
  for (const Line& line : lines_) {
    if (!line.tag.empty()) tags.push_back(line.tag);
  }
  std::sort(tags.begin(), tags.end());
  tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
  return tags;
}

bool AreasText::HasArea(std::string_view tag) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const Line& line) { return line.tag == tag; });
}

// True when any line of the tag holds an address word equal to link under SameAddress. Words that
// are no address never match.
bool AreasText::Linked(std::string_view tag, const NetAddress& link) const {
  for (const Line& line : lines_) {
    if (line.tag != tag) continue;
    for (const Word& word : line.downlinks) {
      if (word.address && SameAddress(word.read, link)) return true;
    }
  }
  return false;
}

// All address words of the tag's lines, in file order. Non-address words are left out.
std::vector<NetAddress> AreasText::Downlinks(std::string_view tag) const {
  std::vector<NetAddress> downlinks;
  for (const Line& line : lines_) {
    if (line.tag != tag) continue;
    for (const Word& word : line.downlinks) {
      if (word.address) downlinks.push_back(word.read);
    }
  }
  return downlinks;
}

// Writes the shortest form that reads back as address under the running zone and net. With zone 1
// and net 250: 1:250/7.1 gives "7.1", 1:300/7 gives "300/7", and 2:300/7 gives "2:300/7". Point 0
// is left out. No flavour or mark prefix is written.
std::string DownlinkWord(const NetAddress& address, int16_t zone, int16_t net) {
  const std::string point = address.Point != 0 ? "." + std::to_string(address.Point) : std::string();
  const std::string node = std::to_string(address.Node) + point;
  if (address.Zone == zone && address.Net == net) return node;
  if (address.Zone == zone) return std::to_string(address.Net) + "/" + node;
  return std::to_string(address.Zone) + ":" + std::to_string(address.Net) + "/" + node;
}

bool AreasText::Link(std::string_view tag, const NetAddress& link) {
  size_t last = lines_.size();
  for (size_t n = 1; n < lines_.size(); ++n) {
    if (lines_[n].tag == tag) last = n;
  }
  if (last == lines_.size()) return false;
  Line& line = lines_[last];
  int16_t zone = main_.Zone;
  int16_t net = main_.Net;
  // The running zone and net at the end of the line are what the new word will be read with, so it
  // is written relative to them.
  for (const Word& word : line.downlinks) {
    if (!word.address) continue;
    zone = word.read.Zone;
    net = word.read.Net;
  }
  const std::string word = DownlinkWord(link, zone, net);
  // The limit counts content only, not the line end. Inserting at words_end keeps any comment
  // after the new word. Read then refreshes the positions.
  if (line.content.size() + 1 + word.size() <= kMaxAreaLine) {
    line.content.insert(line.words_end, " " + word);
    Read(line);
    return true;
  }
  // The area goes on in a line of its own: the same path and tag, as
  // written, and the link.
  Line next;
  const std::string_view content = line.content;
  const size_t path_end = content.find(' ', line.word_begin[0]);
  // The path and tag are copied as written from the last line. The new word is written against
  // main_, because a fresh line starts its running defaults there.
  const size_t tag_end =
      std::min(content.find(' ', line.word_begin[1]), content.find(';', line.word_begin[1]));
  next.content = std::string(content.substr(line.word_begin[0], path_end - line.word_begin[0])) + " " +
                 std::string(content.substr(line.word_begin[1], tag_end - line.word_begin[1])) + " " +
                 DownlinkWord(link, main_.Zone, main_.Net);
  // The new line takes the old line's end. If the old line was the file's last line without an
  // end, it gets the first end found in the file (or "\n"), and the new line stays last without
  // one.
  next.end = line.end;
  if (line.end.empty()) {
    // The last line of a file without a final line end gets the file's.
    auto with_end = std::find_if(lines_.begin(), lines_.end(), [](const Line& l) { return !l.end.empty(); });
    line.end = with_end != lines_.end() ? with_end->end : "\n";
  }
  Read(next);
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(last) + 1, std::move(next));
  return true;
}

// Removes every address word equal to link from every line of the tag and returns how many went.
// It searches again after each removal because Read renumbers the words.
int AreasText::Unlink(std::string_view tag, const NetAddress& link) {
  int removed = 0;
  for (Line& line : lines_) {
    if (line.tag != tag) continue;
    for (;;) {
      auto it = std::find_if(line.downlinks.begin(), line.downlinks.end(),
                             [&](const Word& word) { return word.address && SameAddress(word.read, link); });
      if (it == line.downlinks.end()) break;
      const size_t index = static_cast<size_t>(it - line.downlinks.begin());
      // The running zone and net the removed word found.
      int16_t zone = main_.Zone;
      // The zone and net the removed word was read with, found from the address words before it.
      int16_t net = main_.Net;
      for (size_t n = 0; n < index; ++n) {
        if (!line.downlinks[n].address) continue;
        zone = line.downlinks[n].read.Zone;
        net = line.downlinks[n].read.Net;
      }
      // A following word that took its zone or net from the removed one is
      // written so that it reads as the same address (it lies after the
      // removed word: rewritten first, the positions before it hold).
      // (Words that are no address change neither and are passed over.)
      auto next = std::find_if(it + 1, line.downlinks.end(), [](const Word& word) { return word.address; });
      if (next != line.downlinks.end()) {
        const Word& after = *next;
        const size_t at = after.begin + after.prefix;
        // Example with main_ 1:250: in "2:300/7 8", "8" means 2:300/8. Once 2:300/7 goes, "8"
        // would read as 1:250/8, so it is rewritten as "2:300/8". Only the address part after the
        // prefix is replaced, so a "*C" stays. Words after it take their defaults from it and keep
        // reading the same.
        NetAddress again =
            ParseAddress(UpperCase(std::string_view(line.content).substr(at, after.length - after.prefix)));
        if (again.Zone <= 0) again.Zone = zone;
        if (again.Net <= 0) again.Net = net;
        if (!SameAddress(again, after.read)) {
          line.content.replace(at, after.length - after.prefix, DownlinkWord(after.read, zone, net));
        }
      }
      // The word goes with the blanks between it and the word before it.
      const size_t word_index = index + 2;
      // Downlinks start at word 2 (after path and tag). The cut starts at the end of the word
      // before the removed one, so the blanks before it go and those after it stay. Because the
      // rewrite lies after the removed word, its positions still hold.
      const size_t before = line.word_begin[word_index - 1];
      size_t cut = before;
      while (cut < line.content.size() && line.content[cut] != ' ') ++cut;
      line.content.erase(cut, it->begin + it->length - cut);
      Read(line);
      ++removed;
    }
  }
  return removed;
}

// For a text never changed, this gives back exactly the bytes it was built from.
std::string AreasText::Bytes() const {
  std::string bytes;
  for (const Line& line : lines_) bytes += line.content + line.end;
  return bytes;
}

namespace {

// The file as it was, under its second name, or copied there where the
// file system has no hard links.
void KeepBackup(const std::string& target, const std::string& backup) {
  // Any old backup is deleted first. A hard link gives the backup the target's bytes without
  // copying them; the copy is used only when linking fails.
  if (platform::EntryExists(backup)) CheckDos(platform::DeleteFile(backup), TK_AT);
  if (platform::LinkFile(target, backup) == platform::kDosOk) return;
  platform::File from;
  platform::File to;
  CheckDos(platform::OpenFile(target, platform::Access::kRead, from), TK_AT);
  CheckDos(platform::CreateFile(backup, to, platform::Links::kRefuse), TK_AT);
  if (const int rc = CopyFileBytes(from, to); rc != platform::kDosOk) {
    platform::CloseQuietly(to);
    // The partial backup is deleted before CheckDos reports the failure.
    platform::DeleteQuietly(backup);  // a backup cut short is no backup
    CheckDos(rc, TK_AT);
  }
  platform::CloseQuietly(from);  // only read
  CheckDos(platform::CloseFile(to), TK_AT);
}

}  // namespace

// A failure to open the file is returned to the caller; read failures go through CheckDos. The
// file is read in 4096-byte pieces until a read returns nothing.
int ReadAreasBytes(const std::string& path, std::string& bytes) {
  bytes.clear();
  platform::File file;
  if (const int rc = platform::OpenFile(path, platform::Access::kRead, file); rc != platform::kDosOk)
    return rc;
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    CheckDos(platform::ReadFile(file, buffer, sizeof buffer, got), TK_AT);
    if (got == 0) break;
    bytes.append(buffer, got);
  }
  platform::CloseQuietly(file);  // only read
  return platform::kDosOk;
}

// Writes the new bytes to "<final path>.new", refusing links, then syncs and closes it. Only then
// does it make the backup and replace the target, so a failure at any earlier step leaves the old
// file whole. The final path puts .new and .bak beside the real file when path is a link. Syncing
// the directory makes the replacement last on disk.
int ReplaceAreasFile(const std::string& path, std::string_view bytes) {
  std::string target;
  if (const int rc = platform::FinalPath(path, target); rc != platform::kDosOk) return rc;
  const std::string fresh = target + ".new";
  platform::File file;
  if (const int rc = platform::CreateFile(fresh, file, platform::Links::kRefuse); rc != platform::kDosOk)
    return rc;
  int rc = platform::TakeModeOf(file, target);
  if (rc == platform::kDosOk) rc = platform::WriteFile(file, bytes.data(), bytes.size());
  if (rc == platform::kDosOk) rc = platform::SyncFile(file);
  if (rc == platform::kDosOk) rc = platform::CloseFile(file);
  if (rc != platform::kDosOk) {
    // The old file stays whole; a new one cut short is dropped.
    platform::CloseQuietly(file);
    platform::DeleteQuietly(fresh);
    CheckDos(rc, TK_AT);
  }
  // The backup is taken before the replacement so that .bak holds the old contents.
  KeepBackup(target, target + ".bak");
  CheckDos(platform::ReplaceFile(fresh, target), TK_AT);
  CheckDos(platform::SyncDirectoryOf(target), TK_AT);
  return platform::kDosOk;
}

}  // namespace tovak
