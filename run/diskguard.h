// The disk-space guard. Every writer that adds a message to a file (a stored
// message, a work packet) opens the file through DiskSpaceGuard, which lets
// it go on only while the file system keeps a safety margin after the
// addition and the file is within the packet size limit MaxPkt. Otherwise
// it first makes room by sending the waiting work packets (SendAll), which
// also starts a fresh packet once one has reached MaxPkt kilobytes, and ends
// the run with exit code 3 when that does not help. Free space comes from
// the platform layer (tests inject a figure through platform/faults.h). The
// size of the message about to be written is g_pending_msg_size
// (formats/message.h). Owns no globals.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"

namespace tovak {

// Bytes that must stay free after an addition.
constexpr int64_t kDiskSafetyMargin = 61440;

// Free bytes on the file system that holds path (its nearest existing
// directory; a drive prefix "X:" through TOVAK_DRIVE_X; an empty path is the
// current directory), at most 2147483647; -1 for an invalid drive.
int32_t FreeDiskSpace(std::string_view path);

// True when a file of `size` bytes may take a message of g_pending_msg_size
// bytes: FreeDiskSpace(file_name) - g_pending_msg_size - 2 * size is above
// kDiskSafetyMargin and size is at most MaxPkt * 1024.
bool SpaceRuleHolds(std::string_view file_name, int64_t size);

// Opens file_name for reading and writing (creating it empty when it does
// not exist) and returns with the file open at its start when the space rule
// holds. Otherwise closes it (deleting it when empty), logs " " (level 6)
// and "Attempting to free up disk space" (level 4), runs SendAll when
// MailPkt, EchoPkt or PktFwd is set, and opens the file again: when the rule
// holds now it logs "Minimum free disk space achieved - resuming" (level 5)
// and returns; else it closes the file (deleting it when empty) and ends the
// run with Fatal code 3, "Insufficient Disk Space to add to " + file_name
// (exit code 3). File errors end the run as run-time errors.
void DiskSpaceGuard(std::string_view file_name, platform::File& file);

}  // namespace tovak
