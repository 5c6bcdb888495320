// The disk-space guard. Every writer that adds a message to a file (a stored
// message, a work packet) opens the file through DiskSpaceGuard, which lets
// it go on only while the file system keeps a safety margin after the
// addition and the file is within the packet size limit MaxPkt. Otherwise
// it first makes room by sending the waiting work packets (SendAll), which
// also starts a fresh packet once one has reached MaxPkt kilobytes, and ends
// the run with exit code 3 when that does not help. Free space comes from
// the platform layer (tests inject a figure through platform/faults.h). The
// size of the message about to be written is g_node.pending_msg_size
// (formats/message.h).
//
// A toss asks for the free space several times per message, so the guard
// keeps the figure it read for a file system (each directory's file system
// is looked up once per run, from the first file opened there) for the rest
// of that second of the clock and at most kFreeSpaceReuses more checks, less
// what the run itself has been allowed to write since on any file system
// (each passed check counts its message and kFreeSpaceSlack bytes for
// blocks, the store and the log). A check that this estimate would fail
// reads the figure afresh and decides on that, so every decision to send
// packets or end the run rests on a fresh reading. FreeDiskSpace, which the
// writers that do not pass through the guard (forwarding, moving and
// archiving packets) call before they write, always reads afresh and makes
// the guard forget the figures it kept. Its kept figures are part of the
// node's run state (node/state.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/file.h"
#include "platform/test_hooks.h"

namespace tovak {

// How the guard makes room when a disk runs short: the program installs the
// sending of all work packets here (the outbound code lies above this layer).
// Nothing is tried when it is empty.
extern void (*g_make_room_hook)();

// How a work packet that has passed the packet size limit is sent on its
// own while the disk has room (installed by the program like
// g_make_room_hook): gives false when the file is not a work packet of the
// archive directory, which the guard then treats like a lack of room.
extern bool (*g_send_packet_hook)(std::string_view file_name);

// How work packets that have all passed the limit and are about to take a
// copy each of the message in hand are sent together, one after the other
// as g_send_packet_hook would send each (installed by the program; the
// work-packet writer asks before it appends a message's copies).
extern void (*g_send_packets_hook)(const std::vector<std::string>& file_names);

// Bytes that must stay free after an addition.
constexpr int64_t kDiskSafetyMargin = 61440;
// Checks that may use a kept free-space figure before it is read again
// (within its second; the run's own writes are counted against it anyway).
constexpr int32_t kFreeSpaceReuses = 1024;
// Bytes counted against a kept figure for each passed check besides the
// message itself.
constexpr int64_t kFreeSpaceSlack = 8192;

// How the guard keeps free-space figures (a test hook, see
// platform/test_hooks.h).
using platform::FreeSpaceTuning;

// A free-space figure read for a file system.
struct KeptFigure {
  int32_t Free = 0;
  int64_t Second = 0;     // the clock's second when it was read
  int32_t Uses = 0;       // checks that have used it since
  int64_t ChargedAt = 0;  // FreeSpaceCache::Charged when it was read
};

// The figures the guard keeps (part of the node's run state, node/state.h).
struct FreeSpaceCache {
  // Host directories are looked up by the directory part of an open file's
  // host path, without making a string of it.
  struct DirectoryHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  // The file system (st_dev) of each host directory a checked file lay in,
  // for the run: a directory does not move to another file system.
  std::unordered_map<std::string, uint64_t, DirectoryHash, std::equal_to<>> FileSystems;
  std::unordered_map<uint64_t, KeptFigure> Figures;  // by file system
  // Bytes counted for every check that passed on any file system: the
  // writes the run was allowed since a figure was read.
  int64_t Charged = 0;
};

// Free bytes on the file system that holds path (its nearest existing
// directory; a drive prefix "X:" through TOVAK_DRIVE_X; an empty path is the
// current directory), at most 2147483647; -1 for an invalid drive. Always
// read afresh; the guard forgets the figures it kept.
int32_t FreeDiskSpace(std::string_view path);
// The same for the file system of an open file (one fstatvfs).
int32_t FreeDiskSpaceOf(const platform::File& file);

// Logs at level 2 that the symbolic link at path is not written through and
// is left alone. Every writer into the mail directories refuses links there
// (platform::Links::kRefuse): a link planted at a packet, flow or message
// name would aim the write at any file the run may write.
void LogLinkLeftAlone(std::string_view path);
// Logs at level 2, once a run for each path, that the symbolic link at path
// is not read through and is left alone. The readers of stored messages
// refuse links (platform::Links::kRefuse) as the writers do: a message read
// through a link could never be marked sent and would go out on every run,
// and a link's target is not the node's mail.
void LogLinkNotRead(std::string_view path);

// True while the file system that holds path keeps more than
// kDiskSafetyMargin bytes free besides the bytes the run holds to be
// written (g_node.unwritten_bytes): for writers that do not add to a file
// through the guard (an unarchiver filling the unpack directory). Reads
// afresh, as FreeDiskSpace does.
bool MarginKept(std::string_view path);

// Makes the guard forget every kept free-space figure (the file systems of
// the directories stay known).
void ForgetFreeSpace();

// True when a file of `size` bytes may take a message of g_node.pending_msg_size
// bytes: FreeDiskSpace(file_name) - g_node.pending_msg_size - 2 * size, less the
// bytes the run holds to be written (g_node.unwritten_bytes), is above
// kDiskSafetyMargin and size is at most MaxPkt * 1024. Reads afresh.
bool SpaceRuleHolds(std::string_view file_name, int64_t size);

// The space rule for a file the caller holds open, whose size it knows:
// free space may come from a figure the guard keeps (see above); a check
// that would fail on a kept figure is decided on a fresh one.
bool SpaceRuleHoldsForOpenFile(const platform::File& file, int64_t size);

// Opens file_name for reading and writing (creating it empty when it does
// not exist) and returns with the file open at its start when the space rule
// holds. A work packet that breaks only the size limit while the disk keeps
// its margin is sent on its own (g_send_packet_hook, when MailPkt, EchoPkt
// or PktFwd is set): the other work packets wait, nothing is logged beyond
// what the send logs, and the guard goes on with the new, empty packet (or
// with the old one growing on when its node is busy, logged as below).
// Otherwise closes it (deleting it when empty), logs " " (level 6)
// and "Attempting to free up disk space" (level 4), runs SendAll when
// MailPkt, EchoPkt or PktFwd is set, and opens the file again: when the rule
// holds now it logs "Minimum free disk space achieved - resuming" (level 5)
// and returns; when packets were sent and only the size limit still fails (a
// work packet whose node is busy could not be sent) it logs that at level 4 and returns, so the
// packet grows past MaxPkt until a later run sends it; else it closes the
// file (deleting it when empty) and ends the run with Fatal code 3, "Insufficient Disk Space to add to " +
// file_name (exit code 3). File errors end the run as run-time errors. Gives the size of the file as it was
// opened, or -1 (file not open) when the name is a symbolic link: a link is
// never written through; it is logged (LogLinkLeftAlone) and left alone, and
// the caller puts the mail elsewhere.
int64_t DiskSpaceGuard(std::string_view file_name, platform::File& file);

// The same guard for a file that the caller has just created by file_name
// with CreateNewFile (a new message file, empty and at its start): the first
// opening and sizing are skipped, every other step is the same.
int64_t DiskSpaceGuardOpened(std::string_view file_name, platform::File& file);

// The same guard for a file the caller holds open already, `size` bytes
// long (a work packet kept open between appends): only the first opening and
// sizing are skipped.
int64_t DiskSpaceGuardOpen(std::string_view file_name, platform::File& file, int64_t size);

}  // namespace tovak
