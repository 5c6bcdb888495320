// The echomail scan: finds the echomail written on this system (local,
// unsent messages above an area's high-water mark), completes each one
// (origin line, date text, SEEN-BY of the stored copy), sends it to the
// area's downlinks through the echomail dispatch and marks it sent in its
// file; then moves the area's high-water mark to the highest message
// present. Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "formats/message.h"
#include "node/areas.h"

namespace tovak {

// Longest area origin line, without its line end.
constexpr size_t kMaxAreaOriginLine = 79;

// Logs "Exporting Echo Mail" (level 5), clears the packet name of the crash
// record, writes the list file of the areas that received mail, then scans
// every area in table order: passthrough areas are reported and passed by,
// every other area has its new messages exported and its high-water mark
// written. A message is packed for every downlink before its file is
// marked sent, so a run killed anywhere leaves each message either sent to
// all downlinks or still unsent in its file (the one in flight may go out
// twice). Can end the run (disk space, store and file errors).
void ExportEchoMail();

// The origin line for the local messages of area: " * Origin: " and the
// first line of the ORIGIN file in its directory (any letter case; at most
// 79 characters of it read), else DefaultOriginLine; cut to 79 characters.
// An ORIGIN file whose first line is empty or holds control characters
// (not text) is reported at level 2 and the default taken instead.
std::string AreaOriginLine(const AreaRecord& area);

// Prepares m, read from an area's message file, for export (the
// steps up to the point where it is handed to the dispatch): finds or adds
// the origin line, cuts the text before it, fills in the date text and,
// unless NOSEENBY, the SEEN-BY of the area's downlinks. Gives false when the
// message is not to be exported (not local, already sent, carrying SEEN-BY
// behind its origin line, or empty); the file is then left alone. On true,
// stored is the message as its file is to be rewritten (sent bit set) and
// m is ready for TossEcho in export mode.
bool PrepareLocalEcho(Message& m, const AreaRecord& area, const std::string& area_origin, Message& stored);

}  // namespace tovak
