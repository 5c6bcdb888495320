// SEEN-BY and PATH address sets of echomail: reading the lines into the
// message's SeenBy (kept sorted, no doubles) and Path (arrival order),
// inserting into the sorted set while collecting the addresses that were
// new, extending PATH with the sending system, and writing both sets back as
// lines of at most 70 characters with net/node compression, the zone filter
// and the point-net forms for points under an own point net. The ten-entry
// blocks of old became one vector each; order and contents are the same.
// Owns no globals.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "formats/message.h"

namespace tovak {

// Keywords as searched when reading and as written.
constexpr std::string_view kSeenByRead = "SEEN-BY: ";
constexpr std::string_view kPathRead = "PATH: ";
constexpr std::string_view kSeenByWrite = "SEEN-BY:";
constexpr std::string_view kPathWrite = "\x01PATH:";
// Longest written line, without its CR.
constexpr size_t kMaxAddressLine = 70;

// Reads the keyword's line at start (a position of message's text; nothing
// happens for 0) and every directly following line with the same keyword
// into list: "net/node" tokens, a bare node taking the net before it (0 at
// the start). Addresses get the given zone, point 0, and are mapped
// (MapAddress). kPathRead appends; any other keyword inserts into the sorted
// set (SeenByInsert). Reading stops at the end of the text.
void ReadAddressLines(const Message& message, std::string_view keyword, uint16_t start, AddressList& list,
                      int16_t zone);

// Inserts address into the sorted set seen_by unless an entry is
// SameAddress to it. A newly inserted address is also appended to
// collection when one is given. True when it was inserted.
bool SeenByInsert(const NetAddress& address, AddressList& seen_by, AddressList* collection = nullptr);

// Every downlink enters message.SeenBy; those that were not there yet are
// appended to collection (the nodes still to be sent a copy).
void AddDownlinksToSeenBy(Message& message, const AddressList& downlinks, AddressList& collection);

// Appends message.Orig to message.Path unless Path's last entry is the same
// address.
void AppendToPath(Message& message);

// Appends list as keyword lines for one destination, each line ended by CR:
// kPathWrite writes PATH lines, any other keyword SEEN-BY lines (zone filter
// for dest_zone, the first own address put in when orig_zone differs). When
// dest_net is an own point net only the entries under that point net are
// written, as dest_net/point. Nothing is written for an empty result.
void WriteAddressLines(std::string& out, std::string_view keyword, const AddressList& list, int16_t orig_zone,
                       int16_t dest_zone, int16_t dest_net);

}  // namespace tovak
