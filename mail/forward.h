// Transit packets. An inbound packet addressed to another system that
// carries this system's own product code (with PF set) is not tossed message
// by message: ForwardPacket appends all its messages to the work packet of
// its destination (default packet flavour PktFlavour) behind that work
// packet's one header, and they leave with the next send-all like mail
// packed here. Owns no globals.
#pragma once

#include <string_view>

namespace tovak {

// Forwards the packet at path. Logs "Forwarding Packet to " + zone:net/node
// (level 5). When the archive directory's file system has too little room
// (with a drive letter in ArchivePath: the packet's size must be below the
// free space; otherwise its size plus 200 bytes) it logs "Insufficient disk
// space to forward" (level 3), leaves the packet in place and gives false.
// Otherwise the work packet is opened (made with a fresh header when empty),
// everything of the packet behind its header is copied to its end, a final
// end word is cut off again so that the work packet stays open for more
// messages, and the packet is deleted: true. A file shorter than a header
// is left alone (false, logged at level 3); so is every packet while the
// work packet's name is a symbolic link (false, logged at level 2, never
// written through). File errors end the run as
// run-time errors.
bool ForwardPacket(std::string_view packet);

}  // namespace tovak
