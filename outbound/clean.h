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

// Appends the work packet of the outbound packet's destination (from its
// header) and the flavour to it, if that work packet exists and no outer
// send-all is moving it. A packet shorter than a header is left alone.
void MergePending(std::string_view outbound_packet, uint8_t flavour);

// For each outbound directory: logs "Cleaning outbound directory" and the
// path (level 5); OMMM mode: merges pending mail into every *.?ut (holding
// the node's busy flag, skipping a busy node); otherwise every *.PKT is
// merged into when listed and deleted when not (it has been sent).
void CleanOutbound();

// For each outbound directory, for each day from tomorrow round to today
// (today last), for each archive *.<day name>?: a listed one receives the
// pending mail of its destination; an unlisted one of another day is deleted
// ("Deleting old truncated " / "Deleting old sent " + path, level 5) or, in
// OMMM mode when it has content, announced again with normal flavour
// (Relist); an unlisted one of today with content is announced again (OMMM)
// or cut to length 0 ("Truncating Archive " + OutboundPath + name, level 5).
// Archives an outer send-all is working on are left alone. In a send that is
// a step of the run (SendAllAsStep) a break ends the run before the next
// archive.
void AgeArchives(int today);

}  // namespace tovak
