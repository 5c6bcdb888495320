// Signature maintenance and the traffic report, the two end-of-run phases
// that work on the signature store as a whole. Both read the retention
// periods from the RETAIN lines of the control file. The store is walked in
// key order: all signatures of one area lie together because their first two
// bytes are the checksum of the area tag (mail/signature.h), the area prefix.
// Works on g_mail.store; owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tovak {

constexpr int16_t kDefaultRetentionDays = 30;
constexpr int32_t kMaxRetentionDays = 32767;

// Retention periods in days: the default, and per area of g_node.areas (same
// positions) the days a RETAIN line gave and whether one named the area.
struct Retention {
  int16_t Default = kDefaultRetentionDays;
  std::vector<int16_t> Days;
  std::vector<bool> Marked;
  // The days that apply to the area at `position`.
  int16_t DaysFor(size_t position) const { return Marked[position] ? Days[position] : Default; }
};

// Writes the list file (WriteAreaListFile, which clears every area's
// ReceivedMail mark), then reads the RETAIN lines of ControlFile in file
// order. Everything from a line's first ";" is a comment; the keyword and the
// tag are compared in upper case. "RETAIN n" makes n the default for the
// lines after it and for unmarked areas; "RETAIN tag n" gives the area n days
// and marks it; "RETAIN tag" gives it the default in force at that line. A
// tag no area has, or a day count that is no number, is passed over silently
// as such. Day counts are read as 32-bit numbers: above 32767 they keep 32767
// days; a negative one would throw away every signature of the area, so the
// line is ignored with a level-2 line. Ends the run through Fatal (code 2,
// "Can Not find " + ControlFile + "!") when the control file cannot be
// opened.
Retention ReadRetention();

// The area prefix of a tag: the two bytes of FieldChecksum(tag), high byte
// first.
std::string AreaPrefix(std::string_view tag);

// Logs "Retaining <tag> signatures <days> days" (level 5) and deletes from
// g_mail.store every signature of the area last seen before today -
// days. A signature dated after tomorrow (tomorrow taken afresh from the
// clock for each signature) was seen while the clock ran ahead: it is kept
// with today's day number instead, and counted in `ahead` when given.
// Returns the area prefix. Store errors end the run.
std::string RetainArea(std::string_view tag, int16_t days, int32_t* ahead = nullptr);

// The maintenance phase: "Cleaning Signatures" (level 5), ReadRetention,
// RetainArea for each area in table order, once "The clock was ahead: N
// signatures dated after tomorrow kept as seen today" (level 2) when there
// were such, "Checking for deleted areas" (level 5), then every signature
// whose prefix belongs to no area of the table is deleted. Checks for a user break between areas. Can end the
// run (Fatal 2, store errors, user break).
void CleanSignatures();

// The report phase: "Generating Traffic Report" (level 5), ReadRetention,
// then appends the table of signatures per area to ReportFile (created when
// it does not exist; the console when the name is empty): areas with
// signatures with their count, retention and messages per day, the grand
// totals, then the areas without signatures. An area with a retention of
// 0 days divides its count by 1; with no area holding signatures the totals
// row shows 0, 0 and 0.00. A file error ends the run with its DOS code.
void TrafficReport();

}  // namespace tovak
