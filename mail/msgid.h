// MSGIDs for the messages written on this system (MSGID in the control
// file): echomail and netmail exported from here, and tovak-post's, get a
// "^AMSGID: <address> <serial>" line at the top of their text when they
// have none, the serial from the node's serial file (node/msgid.h). A
// message that has a MSGID keeps it. Works on g_mail.msgid_serials, the
// serials the run holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/address.h"
#include "formats/message.h"
#include "node/areas.h"

namespace tovak {

// The room a text keeps beside a MSGID added to it, for the lines the
// export and the systems on the way add (origin, SEEN-BY, PATH, Via).
constexpr size_t kMsgIdRoom = 1024;

// The address a MSGID of echomail of the area names: the own address the
// area's first downlink gets mail from (ChooseOwnAddress), the main
// address for an area without downlinks.
NetAddress MsgIdAddressOf(const AreaRecord& area);

// Its text form: zone:net/node, and .point when the point is not 0.
std::string MsgIdAddressText(const NetAddress& address);

// The next serial of the run: from the block it holds, or from a new block
// reserved in the serial file beside the signature store (IvrelPath). A
// serial file that held no serial is reported at level 2 (serials go on
// from the clock). A failed file step ends the run as a run-time error
// with its DOS code.
uint32_t NextMsgIdSerial();

// With MSGID set, gives m (its text in a buffer of `capacity` bytes) a
// MSGID line of the address at the top of its text when it has none; a
// text with less than kMsgIdRoom bytes to spare after it keeps none, and
// `what` (the message's file) is named at level 3. True when a line was
// added.
bool GiveMsgId(Message& m, const NetAddress& address, size_t capacity, std::string_view what);

}  // namespace tovak
