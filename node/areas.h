// The areas file and the area table. The areas file lists, after a first
// line carrying the default origin text, one echomail area per line: its
// message directory (or "P" for an area passed through without local
// storage), its tag and the downlinks that take it. ReadAreasFile reads it
// once at the start of the run into g_node.areas, kept in ascending byte
// order of the tags; FindArea looks a tag up. NumAreas and
// DefaultOriginLine are kept in g_node.settings (node/settings.h). g_node.areas
// is part of the node's run state (node/state.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "node/settings.h"

namespace tovak {

constexpr size_t kMaxTag = 20;
constexpr size_t kMaxOriginLine = 80;

// AreaNumber values. Other code only asks whether it is greater than 0
// (the area stores its mail in Dir).
constexpr int16_t kAreaLocal = 1;         // mail is stored in Dir
constexpr int16_t kAreaPassthrough = -2;  // path "P": passed on, stored nowhere
// An area whose message directory was missing when the areas file was
// read: it keeps its tag and downlinks and is counted, but it has no Dir
// and FindArea does not find it, so its mail takes the unknown-area road to
// the bad-message directory (nothing is written into a directory that does
// not exist, and nothing is lost: the bad messages are re-dispatched once
// the directory exists).
constexpr int16_t kAreaHeld = 0;

struct AreaRecord {
  int16_t AreaNumber = kAreaHeld;
  MessageDir Dir;             // upper case, ending in "/"; "P" for passthrough
  bool ReceivedMail = false;  // a message was stored into the area this run
  std::string Tag;            // upper case, up to kMaxTag characters
  AddressList Downlinks;      // file order; Marked for "*", Flavour for "C"/"H"
  // The high-water mark (1.msg) was in step with the highest message when
  // the area was first tossed into this run, so it follows every message
  // tossed into the area for the rest of the run.
  bool MarkFollows = false;
  // The mark follows, and messages were tossed into the area since it was
  // last written: WritePendingHighWaterMarks (mail/dispatch.h) writes it.
  bool MarkPending = false;
};

// Records in ascending byte order of Tag (Areas.front() is the first area).
// Records are added only while the areas file is read; afterwards the
// vector is not changed, so pointers to records stay valid for the run.
struct AreaTable {
  std::vector<AreaRecord> Areas;
};

// Reads AreaFile into g_node.areas, g_node.settings.NumAreas and
// g_node.settings.DefaultOriginLine. An area whose
// directory does not exist is reported at level 2 ("Message Path: <path>
// missing!") and held (kAreaHeld). Ends the run through Fatal with code 2
// when the file cannot be opened ("Unable to open <name>!"), its first line
// has no "!" ("Origin line not in first line of <name>"), an area line is
// longer than 255 characters or names a path that does not fit in 255, a
// downlink word is not an address (see AddAreaLine), or no area was defined
// ("No areas defined!").
void ReadAreasFile();

// Interprets one area line: upper-cases and trims it in place, cuts it
// before the first ";", empties it when it begins with "-". A line with
// fewer than two words defines nothing (nullptr). Otherwise
// finds or inserts the area of word tag_word (cut to kMaxTag), adds the
// downlinks from word first_downlink_word on, with the running zone and net
// starting from the first own address, and gives the area. Does not set
// AreaNumber or Dir. A downlink word is an optional "*", then an optional
// "C", "H" or "N", then an address in a form IsAddressForm
// (common/address.h) takes; any other word ends the run through Fatal with
// code 2, naming the word and the line as written ("Downlink <word> is not
// an address (...) in <AreaFile>: <line>").
AreaRecord* AddAreaLine(std::string& line, int tag_word = 2, int first_downlink_word = 3);

// Inserts a fresh record (Tag empty, no downlinks, AreaNumber kAreaHeld) at
// position (0..size) of the table and returns it. Invalidates pointers to
// later records; callers keep the table's tag order.
AreaRecord& NewAreaRecord(size_t position);

// The area with exactly this tag (byte comparison), or nullptr; held areas
// are not found.
AreaRecord* FindArea(std::string_view tag);

}  // namespace tovak
