// The areas file and the area table: reading the file once at the start of
// the run, keeping the areas in ascending byte order of their tags (merging
// repeated tags), completing downlink addresses from running defaults, and
// looking a tag up.
#include "node/areas.h"

#include <algorithm>

#include "common/address.h"
#include "common/bounded.h"
#include "common/text.h"
#include "common/textfile.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {

namespace {

// Position of the record with this tag, or where it belongs.
size_t TagPosition(std::string_view tag) {
  const std::vector<AreaRecord>& areas = g_node.areas.Areas;
  auto it = std::lower_bound(areas.begin(), areas.end(), tag,
                             [](const AreaRecord& a, std::string_view t) { return a.Tag < t; });
  return static_cast<size_t>(it - areas.begin());
}

bool DirectoryMissing(const std::string& path) {
  std::vector<platform::DirEntry> entries;
  return platform::FindFiles(path + "/*.*", platform::kAttrAnyFile, entries) == platform::kDosPathNotFound;
}

// One area line after the first: defines or extends an area and gives it
// its directory, or holds it when the directory is missing.
void ReadAreaLine(std::string& line, bool overlong) {
  const Settings& s = g_node.settings;
  size_t comment = line.find(';');
  if (comment != std::string::npos) line.erase(comment);
  size_t begin = line.find_first_not_of(' ');
  size_t end = line.find_last_not_of(' ');
  size_t length = begin == std::string::npos ? 0 : end - begin + 1;
  if (length > kMaxText || (overlong && comment == std::string::npos)) {
    Fatal(2, "Area line longer than 255 characters in " + s.AreaFile + ": " +
                 line.substr(begin == std::string::npos ? 0 : begin, 40) + "...");
  }
  AreaRecord* area = AddAreaLine(line, 2, 3);
  if (area == nullptr) return;
  std::string p = WordAt(line, 1);
  if (p == "P") {
    area->Dir.DirPath = "P";
    area->Dir.HighMsgNo = 0;
    area->AreaNumber = kAreaPassthrough;
    return;
  }
  std::string dir = PathForm(p, "area " + area->Tag);
  std::string shown = dir.size() > 1 ? dir.substr(0, dir.size() - 1) : dir;
  if (DirectoryMissing(shown == "/" ? std::string() : shown)) {
    Log(2, "Message Path: " + shown + " missing!");
    return;
  }
  area->Dir.DirPath = dir;
  area->Dir.HighMsgNo = 0;
  area->AreaNumber = kAreaLocal;
}

}  // namespace

AreaRecord* AddAreaLine(std::string& line, int tag_word, int first_downlink_word) {
  std::string written = Trim(line);
  size_t comment = written.find(';');
  if (comment != std::string::npos) written.erase(comment);
  line = UpperCase(written);
  if (!line.empty() && line.front() == '-') line.clear();
  if (line.empty() || WordCount(line) <= 1) return nullptr;
  // Tags are kept to 20 characters; ordering and merging use the kept tag,
  // so two lines naming the same long tag give one area.
  std::string tag = WordAt(line, tag_word);
  if (tag.size() > kMaxTag) {
    std::string kept = Bounded(tag, kMaxTag);
    Log(2, "Area tag " + tag + " longer than 20 characters, kept as " + kept);
    tag = kept;
  }
  size_t position = TagPosition(tag);
  std::vector<AreaRecord>& areas = g_node.areas.Areas;
  AreaRecord* area = nullptr;
  if (position < areas.size() && areas[position].Tag == tag) {
    area = &areas[position];
  } else {
    area = &NewAreaRecord(position);
    area->Tag = tag;
    ++g_node.settings.NumAreas;
  }
  area->ReceivedMail = false;

  const AddressList& own = g_node.settings.OwnAddresses;
  int16_t zone = own.empty() ? 0 : own.front().Zone;
  int16_t net = own.empty() ? 0 : own.front().Net;
  int16_t node = own.empty() ? 0 : own.front().Node;
  int count = WordCount(line);
  for (int n = first_downlink_word; n <= count; ++n) {
    std::string word = WordAt(line, n);
    NetAddress downlink;
    if (!word.empty() && word.front() == '*') {
      word.erase(0, 1);
      downlink.Marked = 1;
    }
    if (!word.empty() && word.front() == 'C') {
      downlink.Flavour = kFlavourCrash;
    } else if (!word.empty() && word.front() == 'H') {
      downlink.Flavour = kFlavourHold;
    }
    if (!word.empty() && (word.front() == 'C' || word.front() == 'H' || word.front() == 'N'))
      word.erase(0, 1);
    // A word that is not an address would be read as some other system
    // (2:9999/x as 2:9999/0, "comes" as a crash downlink): the sysop fixes
    // the line instead.
    if (!IsAddressForm(word)) {
      Fatal(2, "Downlink " + WordAt(written, n) +
                   " is not an address ([*][C|H|N] then zone:net/node.point, " +
                   "net/node, node or .point) in " + g_node.settings.AreaFile + ": " + Trim(written));
    }
    ParseAddress(word, downlink);
    if (downlink.Zone <= 0) {
      downlink.Zone = zone;
    } else {
      zone = downlink.Zone;
    }
    if (downlink.Net <= 0) {
      downlink.Net = net;
    } else {
      net = downlink.Net;
    }
    // ".point" alone is a point of the node before it (of the main address
    // for the first word): ".5" after 2:250/10 is 2:250/10.5.
    if (word.front() == '.') {
      downlink.Node = node;
    } else {
      node = downlink.Node;
    }
    area->Downlinks.push_back(downlink);
  }
  return area;
}

void ReadAreasFile() {
  Settings& s = g_node.settings;
  Log(6, " ");
  Log(6, "Reading areas file (" + s.AreaFile + ") ...");
  s.NumAreas = 0;
  s.DefaultOriginLine.clear();
  g_node.areas = AreaTable{};
  int number = 0;
  int error = ReadTextLines(s.AreaFile, [&](std::string& line, bool overlong) {
    ++number;
    ConfigStep(s.AreaFile + " line " + std::to_string(number) + ": ", [&] {
      if (number > 1) {
        ReadAreaLine(line, overlong);
        return;
      }
      // The origin text; the line keeps its case and is never an area line.
      size_t bang = line.find('!');
      if (bang == std::string::npos) {
        Log(6, " ");
        Fatal(2, "Origin line not in first line of " + s.AreaFile);
      }
      s.DefaultOriginLine =
          bang == 0 ? std::string() : Bounded(" * Origin: " + Trim(line.substr(0, bang)), kMaxOriginLine);
    });
  });
  ConfigStep("", [&] {
    if (error != 0) {
      Log(6, " ");
      Fatal(2, "Unable to open " + s.AreaFile + "!");
    }
    Log(6, " " + IntToText(s.NumAreas) + " areas defined.");
    if (s.NumAreas < 1) Fatal(2, "No areas defined!");
  });
}

AreaRecord& NewAreaRecord(size_t position) {
  std::vector<AreaRecord>& areas = g_node.areas.Areas;
  if (position > areas.size()) position = areas.size();
  return *areas.insert(areas.begin() + static_cast<std::ptrdiff_t>(position), AreaRecord{});
}

AreaRecord* FindArea(std::string_view tag) {
  std::vector<AreaRecord>& areas = g_node.areas.Areas;
  auto it = std::lower_bound(areas.begin(), areas.end(), tag,
                             [](const AreaRecord& a, std::string_view t) { return a.Tag < t; });
  AreaRecord* found = nullptr;
  if (it != areas.end() && it->Tag == tag && it->AreaNumber != kAreaHeld) found = &*it;
  return found;
}

}  // namespace tovak
