// MSGIDs for the messages written here; see msgid.h.
#include "mail/msgid.h"

#include <cstring>

#include "common/address.h"
#include "common/run_end.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/log.h"
#include "node/msgid.h"
#include "node/settings.h"
#include "node/state.h"
#include "outbound/pktwrite.h"
#include "platform/errors.h"

namespace tovak {

NetAddress MsgIdAddressOf(const AreaRecord& area) {
  if (area.Downlinks.empty()) return MainAddress();
  return ChooseOwnAddress(area.Downlinks.front());
}

std::string MsgIdAddressText(const NetAddress& a) { return AddressText(a.Zone, a.Net, a.Node, a.Point); }

// Serials come from the block the run holds; a new block is reserved only when none are left, so
// most calls touch no file.
uint32_t NextMsgIdSerial() {
  MsgIdSerials& serials = g_mail.msgid_serials;
  if (serials.left == 0) {
    const uint32_t block = NextMsgIdBlock(serials.block);
    SerialFile found = SerialFile::kFound;
    uint32_t first = 0;
    CheckDos(ReserveMsgIdSerials(g_node.settings.IvrelPath, block, first, found), TK_AT);
    if (found == SerialFile::kDamaged) {
      Log(2, "MSGID serial file " + g_node.settings.IvrelPath + std::string(kMsgIdSerialName) +
                 " held no serial - written afresh, the serials go on from the clock");
    }
    // The held state is replaced only after the reservation returned, since CheckDos ends the run
    // on a failed file step.
    serials = MsgIdSerials{first, block, block};
  }
  // For example, with next at 100 and two left, calls give 100 and 101, and the third reserves a
  // new block.
  --serials.left;
  return serials.next++;
}

bool GiveMsgId(Message& m, const NetAddress& address, size_t capacity, std::string_view what) {
  if (!g_node.settings.MsgId || !MessageMsgId(m).empty()) return false;
  const std::string address_text = MsgIdAddressText(address);
  // Its length before a serial is taken for it.
  if (m.TextLength + MsgIdLine(address_text, 0).size() + kMsgIdRoom > capacity) {
    Log(3, std::string(what) + " is too long to take a MSGID - sent without one");
    return false;
  }
  const std::string line = MsgIdLine(address_text, NextMsgIdSerial());
  // The text is moved up by the line's length first, with memmove because the ranges overlap, and
  // the line then fills the freed front.
  std::memmove(m.Text + line.size(), m.Text, m.TextLength);
  std::memcpy(m.Text, line.data(), line.size());
  m.TextLength = static_cast<uint16_t>(m.TextLength + line.size());
  return true;
}

}  // namespace tovak
