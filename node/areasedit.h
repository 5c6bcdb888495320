// Changing the downlinks of an area in the areas file (node/areas.h) as
// text: AreasText reads the file's bytes line by line the way the areas
// file reader does (the first line is the origin, ";" starts a comment, a
// line beginning with "-" or of fewer than two words defines nothing, a tag
// is kept to 20 characters, downlink words are "[*][C|H|N]address" with the
// running zone and net starting from the main address) and changes only the
// lines that name the area: every other byte, line end and comment stays.
// ReplaceAreasFile puts the new text in the file's place safely. Owns no
// globals.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace tovak {

// The longest area line the reader takes.
constexpr size_t kMaxAreaLine = 255;

class AreasText {
 public:
  // Reads bytes (lines ending in LF or CR LF, the last line may lack its
  // end). main: the first own address, where the running zone and net of
  // every area line start.
  AreasText(std::string_view bytes, const NetAddress& main);

  // The distinct tags of the area lines, in ascending byte order.
  std::vector<std::string> Tags() const;
  // True when an area line names the tag (upper case, as kept).
  bool HasArea(std::string_view tag) const;
  // True when a downlink word of the area reads as link (zone, net, node
  // and point; its prefixes do not matter).
  bool Linked(std::string_view tag, const NetAddress& link) const;

  // The addresses the downlink words of the area read as, in file order.
  std::vector<NetAddress> Downlinks(std::string_view tag) const;

  // Adds link, without a prefix, after the last downlink word of the last
  // line of the area (before its comment), written as short as the running
  // zone and net there allow ("12", "250/12", "2:250/12", ".1" parts kept).
  // A line that would grow past kMaxAreaLine characters is left alone and a
  // new line with the same path and tag and the link follows it. False
  // when no line names the area.
  bool Link(std::string_view tag, const NetAddress& link);
  // Removes every downlink word of the area that reads as link, whatever
  // its prefixes, with the blanks before it. The next address after it, when
  // it took its zone or net from the removed word, is rewritten (its
  // prefixes kept) so that it still reads as the same address, and so do
  // all after it. Gives how many were removed.
  int Unlink(std::string_view tag, const NetAddress& link);

  // The text as it now stands.
  std::string Bytes() const;

 private:
  struct Word {
    size_t begin = 0;      // in the line's content
    size_t length = 0;     // the whole word, prefixes included
    size_t prefix = 0;     // characters of "*" and "C", "H" or "N"
    bool address = false;  // the rest is an address the reader takes
    NetAddress read;       // what it reads as (zone and net completed)
  };
  struct Line {
    std::string content;             // without its line end
    std::string end;                 // "\r\n", "\n" or "" (a last line without one)
    std::string tag;                 // empty: no area line
    std::vector<size_t> word_begin;  // every word before the comment
    std::vector<Word> downlinks;     // words 3..
    size_t words_end = 0;            // just after the last word
  };
  void Read(Line& line) const;
  NetAddress main_;
  std::vector<Line> lines_;
};

// The shortest word that reads as address after a word that left the
// running zone and net at zone and net: "node[.point]" in the same zone and
// net, "net/node[.point]" in the same zone, else "zone:net/node[.point]".
std::string DownlinkWord(const NetAddress& address, int16_t zone, int16_t net);

// Reads the whole areas file (through a symbolic link) into bytes: 0, or
// the DOS code when it cannot be opened. A read error ends the run as a
// run-time error.
[[nodiscard]] int ReadAreasBytes(const std::string& path, std::string& bytes);

// Puts bytes in the place of the areas file at path: written to path +
// ".new" beside it (with the permission bits, owner and group of the file
// it replaces) (beside the file a symbolic link leads to, which is the
// file replaced; the link stays), put on the disk, the file as it was kept
// as path + ".bak" (a second name, or a copy where the file system has no
// hard links), then the new file takes the name in one rename. At every
// moment the name holds the old file or the new one, whole. Gives 0, or
// the DOS code when the file is gone or the new file cannot be made (a
// directory the run may not write): nothing is changed then. A write that
// fails (a full disk) removes the new file and ends the run as a run-time
// error; the file stays as it was. Later failures end the run the same way.
[[nodiscard]] int ReplaceAreasFile(const std::string& path, std::string_view bytes);

}  // namespace tovak
