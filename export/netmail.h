// The netmail export: every unsent message of the netmail directory that was
// written on this system is packed for its destination (or the node a ROUTE
// line names for it, node/route.h), given an "Exported"
// line, and then marked sent in its file or, when it is kill-when-sent,
// deleted; one addressed to this system itself stays, marked received. The
// file is changed only after the message has been packed, so a run that ends
// anywhere loses no message: each one is either packed or still unsent in its
// file, and only the message in flight can be packed twice. Owns no globals.
#pragma once

namespace tovak {

// Walks the netmail directory from its lowest to its highest message number
// as they stand on entry (files it adds are not visited; files that vanish
// and symbolic links are skipped). For each message that loads, has text and
// is not sent: "NetMsg: " + n (level 6), the date text from DateWritten,
// g_mail.mail_tossed set;
// - local and addressed to one of the own addresses (an own point also under
//   its point-net form): delivered here instead of packed, written back
//   marked received, "- Delivered here" (level 6); one marked received is
//   passed over (mail_tossed left alone). Mail for the points of an own
//   address is packed for them as for any system;
// - local: destination mapped, origin the own address presented to it,
//   "Exported:" trailer line, origin line address; attached files announced
//   when NP is on; packed (PackNetMail of mail/routing.h: routed unless
//   files or requests go with it; crash bit: crash, else hold bit: hold,
//   else the default flavour), "- Packeted"; then deleted ("- Killed") when
//   kill-when-sent, else written back marked sent. The packed message lies
//   in a work packet of the archive directory: only files to announce in
//   OMMM mode need the zone's outbound directory now (made when not there,
//   ReadyOutboundDirectoryFor); one that cannot be made, or a busy node,
//   leaves the message unsent in its file (level 2 / 4);
// - not local: written back, " - Exported".
// The file-attach messages this system writes for the mailer (from
// "ARCmail" to "Tovak-" + VersionText) are the mailer's and are left alone.
// Can end the run (disk space, file errors).
void ExportNetMail();

}  // namespace tovak
