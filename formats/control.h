// Control lines in message text: the AREA: line that makes a message
// echomail, the ^AINTL, ^AFMPT and ^ATOPT lines that carry zones and points,
// the origin line that ends an echo message's body and the SEEN-BY and PATH
// lines behind it. Taken out of the text when a message is read, laid out
// again when it is written to a stored message file or a packet. The area
// lookup itself (FindArea) lives with the area table (node/areas.h). Owns
// no globals.
#pragma once

#include <cstdint>
#include <string>

#include "common/address.h"
#include "formats/message.h"
#include "node/areas.h"

namespace tovak {

// Sets AreaTag from an AREA: line that is the first line of the text, or the
// first after ^A lines (compared without regard to case, optionally led by
// ^A), and removes that line with its line end. The tag is at most 21 bytes
// after the colon, trimmed and upper-cased. An AREA: line with nothing after
// the colon is removed and the message stays netmail (AreaTag empty).
void TakeAreaLine(Message& message);

// The zone under which list knows net/node (point), or default_zone when
// AddressListContains(0, net, node, point, list) is false.
int16_t ZoneOf(int16_t net, int16_t node, int16_t point, const AddressList& list, int16_t default_zone);

// Sets Orig and Dest from the header nets and nodes, the ^AINTL line (always
// for netmail; for echomail only when it names an own address), ^AFMPT and
// ^ATOPT (netmail only), removes those lines, completes the zones (own
// addresses; for echomail the downlinks of `area`, the message's area, when
// there is one) and maps both addresses (also those of an empty text). A
// text with nothing but blanks, line ends and control lines gets
// TextLength 0.
void DecodeAddresses(Message& message, const AreaRecord* area);

// The steps that complete a message read whole, from a packet or a message
// file: takes its AREA: line, finds its area (FindArea), decodes and maps
// its addresses with that area and normalises DateTime. Gives the area, or
// nullptr (netmail, an unknown or a held area).
AreaRecord* CompleteReadMessage(Message& message);

// Cuts the origin line and everything after it off the text and keeps the
// origin line (with a CR; cut to 255 bytes) in OriginLine; unless
// export_mode, reads the SEEN-BY and PATH lines into SeenBy and Path with
// Dest's zone. Without an origin line the text is cut before the first
// SEEN-BY line (not in export mode). Does nothing when OriginLine is set.
void SplitControlLines(Message& message, bool export_mode);

// Appends the message text as it is written to a file or a packet: AREA:,
// INTL, FMPT and TOPT lines as needed, the text, TrailerLines with CR LF,
// OriginLine, SEEN-BY and ^APATH lines for the message's destination, and
// the terminating zero byte. The message's addresses must already be in
// their written form (AddressesForWriting). netmail_dir: the file lies in
// NetMailDir.
void AppendMessageText(const Message& message, bool netmail_dir, std::string& out);
// The same with the copy's origin and destination in their written form
// given apart (the message's own are not read).
void AppendMessageText(const Message& message, const NetAddress& orig, const NetAddress& dest,
                       bool netmail_dir, std::string& out);

}  // namespace tovak
