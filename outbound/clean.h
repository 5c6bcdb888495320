// Sending all outbound mail and tidying the outbound directories. SendAll
// moves every work packet out (into archives or outbound packets). Before new
// mail goes out, CleanOutbound (without archiving) appends pending mail to
// outbound packets not yet sent and deletes sent packet files, and
// AgeArchives (with archiving) adds pending mail to archives still waiting,
// announces again or truncates archives no longer listed, and deletes old
// sent and truncated archives. IsListed tells whether a file still waits to
// be sent. The outbound directories are the outbound directory and every
// zone outbound directory beside it (name.*).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"

namespace tovak {

// The outbound directories (path form, sorted): OutboundPath and every
// directory beside it named like it with an extension (out.002, out.003),
// then the point directories (NNNNnnnn.pnt, any case) in each of them.
std::vector<std::string> OutboundDirectories();

struct Listing {
  bool listed = false;
  uint8_t flavour = 0;  // of the listing: 1 crash, 9 hold, 0 normal
};

// Whether a file still waits to be sent, compared without regard to case
// and with the path resolved to its host form. OMMM mode: some non-empty
// flow file (*.?lo) of the outbound directory of the path's zone contains
// the path; flavour from the flow file's letter (C crash, H hold). Otherwise:
// some message of NetMailDir with the file-attached bit has the path as
// subject; flavour from its crash or hold bit. Read errors of a flow file
// end the run as a run-time error; unreadable messages are skipped, and so
// are symbolic links among them (never read through; LogLinkNotRead).
Listing IsListed(std::string_view path);

// Whether a file waits to be sent, listed the way either mode announces
// (the mode may have been changed while it waited). One that only the
// other mode lists is announced now the way the current mode does, with
// the flavour of the old listing, and once that is on the disk the old
// announcement is taken away: its lines of flow files (without OMMM;
// holding the destination's busy flag), or this system's file-attach
// messages for it ("ARCmail" to "Tovak-..."; OMMM). Logs "Waiting " + path
// + " now announced by ..." at level 3. Found listed both ways (a run
// stopped in between), the old announcement is taken away. A file the
// other mode lists only in a form that cannot be taken away (someone
// else's message, a flow-file line that is more than the path) is left as
// it is, and waits. `destination` is the file's (for the announcement and
// the busy flag). Can end the run (disk space, file errors).
Listing ListedEitherWay(std::string_view path, const NetAddress& destination);

// Appends the work packet of the outbound packet's destination (from its
// header) and the flavour to it, if that work packet exists and no outer
// send-all is moving it. A packet shorter than a header is left alone.
void MergePending(std::string_view outbound_packet, uint8_t flavour);

// For each outbound directory: logs "Cleaning outbound directory" and the
// path (level 5); OMMM mode: merges pending mail into every *.?ut (holding
// the node's busy flag, skipping a busy node); otherwise every *.PKT is
// merged into when listed (ListedEitherWay, for its destination from its
// header) and deleted when not (it has been sent).
void CleanOutbound();

// For each outbound directory, for each day from tomorrow round to today
// (today last), for each archive *.<day name>?: a listed one (either way:
// ListedEitherWay, so an archive waits whatever the mode it was announced
// in) receives the pending mail of its destination; an unlisted one of
// another day is deleted
// ("Deleting old truncated " / "Deleting old sent " + path, level 5) or, in
// OMMM mode when it has content, announced again with normal flavour
// (Relist); an unlisted one of today with content is announced again (OMMM)
// or cut to length 0 ("Truncating Archive " + path, level 5).
// Archives an outer send-all is working on are left alone. In a send that is
// a step of the run (SendAllAsStep) a break ends the run before the next
// archive.
void AgeArchives(int today);

}  // namespace tovak
