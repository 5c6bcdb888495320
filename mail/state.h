// The run state of the mail layer in one object, g_mail: the signature
// store and whether the driver has opened it (the exit handler then closes
// it), how the messages of a packet are committed, the run's results (mail
// and echomail tossed), and the buffers the
// dispatch and the commits keep from one message to the next for their
// room (filled afresh each time: nothing carries over in them). Reset with
// g_mail = MailState{} once a store that was open has been closed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/address.h"
#include "formats/message.h"
#include "mail/inboundfiles.h"
#include "node/crash.h"
#include "node/msgid.h"
#include "node/state.h"
#include "outbound/workpackets.h"
#include "sigstore/store.h"

namespace tovak {

// The packed bytes of a message as last made for a downlink
// (mail/dispatch.h SendCopy), and what they were made for besides the
// destination's node number.
struct PackedCopy {
  bool Valid = false;
  bool ExportMode = false;
  uint16_t Attribute = 0;
  NetAddress Orig;  // the copy's origin before its written form
  int16_t DestZone = 0, DestNet = 0, DestPoint = 0, DestPointNet = 0;
  std::string Bytes;
};

struct MailState {
  SignatureStore store;
  bool store_open = false;
  // The messages of a packet are committed by the packet reader, one
  // record per message with its resume point (PacketCommits).
  bool packet_commits = false;
  // The store had a redo log when it was opened: the last run stopped
  // without closing it; resume_at_open is the resume point the log held.
  bool redo_found = false;
  std::string resume_at_open;
  // Packets tossed whole that wait to be erased until the next sync (their
  // name, size and CRC, as a resume point names a packet).
  std::vector<PacketResume> tossed_packets;
  // A committed message's copies, message files and record text.
  std::vector<WorkPacketCopy> commit_copies;
  std::vector<MessageFileMade> commit_files;
  std::string commit_text;
  // Run results: netmail was tossed for this system or exported, echomail
  // was tossed (the exit handler reports them and chooses the exit code).
  bool mail_tossed = false;
  bool echo_tossed = false;
  // The MSGID serials the run holds (mail/msgid.h).
  MsgIdSerials msgid_serials;
  // The echomail dispatch's: the downlinks a message goes to, the copy
  // packed for the last of them, and a downlink's copy of the message.
  AddressList downlinks;
  PackedCopy rendered;
  Message copy;
  // The files of the net-file directory mail from outside may send on.
  InboundFileState inbound_files;
};
extern MailState g_mail;

}  // namespace tovak
