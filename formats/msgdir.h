// Message directories: adding a message under the next free number, the
// high-water mark (1.msg) that tells how far an echo area has been exported,
// and opening a message file through the disk-space guard. New message files
// get lower-case names ("2.msg") because the message readers on this host
// look for those; log lines keep ".MSG". Owns no globals.
#pragma once

#include <cstdint>
#include <string_view>

#include "formats/message.h"
#include "node/settings.h"
#include "platform/file.h"

namespace tovak {

// The highest number a message file can carry.
constexpr int32_t kMaxMessageNumber = 32767;

// Adds message to dir under the next free number above dir.HighMsgNo (a
// number whose file already exists in the exact case "N.msg" is passed over,
// so another program's file is never overwritten; any other entry there, a
// symbolic link too, dangling or not, is passed over as well, a link with a
// level-2 log line), ReplyTo and NextReply 0.
// dir.HighMsgNo must hold at least the highest number ScanMessageNumbers
// found in the directory this run: the new file is created under its exact
// name without looking for the number in other letter cases (files other
// programs add during the run are not looked for). dir.HighMsgNo becomes
// that number. Logs " - Tossed [label] N.MSG" (level 6, no line end) when
// label is not empty; logs " - Killed" and drops the message when dir is not
// configured. The new file's path and size are noted in g_node.message_files
// while g_node.note_message_files is set. Gives the number used, 0 when killed. Can end the run (disk
// space, file errors; a directory whose numbers are used up to
// kMaxMessageNumber ends it with Fatal 1: "Message area " + DirPath +
// " is full (32767.MSG reached)").
int16_t StoreMessage(const Message& message, MessageDir& dir, std::string_view label);

// Adds a message to dir as StoreMessage does, its text taken as it stands:
// the stored header is header (Cost 0, dates and reply links as StoreMessage
// sets them), the text the length bytes of source at offset, copied in
// pieces (the file's position stays), then its zero. For a text longer than
// a message held in memory can be.
int16_t StoreTextFrom(const MessageHeader& header, platform::File& source, int64_t offset, int64_t length,
                      MessageDir& dir, std::string_view label);

// A message file StoreMessage made in dir was taken back (removed): when
// path names the file carrying dir.HighMsgNo, the number before it becomes
// the highest, so that no high-water mark is written past the message.
// Gives whether it did.
bool GiveBackTopNumber(MessageDir& dir, std::string_view path);

// After a run that was stopped without its exit handler: removes the
// highest-numbered message file of the directory (path form) when it is
// empty, as a kill between its creation and its one write leaves it (every
// message the run committed was written whole, and lies below it), with a
// level-3 line; again while the next highest is empty too. Gives the number
// of files removed. A directory that cannot be searched gives 0.
int RemoveEmptyTopMessages(std::string_view dir_path);

// A message file a power cut or crash left shorter than it was written
// (size bytes): an empty one is removed, any other renamed to its name +
// ".cut" beside it (no longer read as a message); a level-3 line says which.
// File errors end the run.
void SetAsideCutMessage(const std::string& path, int64_t size);

// The high-water mark of the directory (path form): ReplyTo of its 1.msg
// when above 0, else 1; 1 when the file is missing, unreadable, a symbolic
// link (never read through; LogLinkNotRead) or not a high-water mark (its
// header is not the one WriteHighWaterMark gives: subject, from and to names,
// local, private and sent bits; the names may carry the version of an
// earlier run).
int16_t ReadHighWaterMark(std::string_view dir_path);
// Writes a fresh 1.msg carrying number as its mark.
void WriteHighWaterMark(std::string_view dir_path, int16_t number);
// Takes somebody's message out of the high-water mark's place before the
// mark is read or written: a 1.msg of dir that is not empty and not a
// high-water mark (as ReadHighWaterMark tells) is renamed to the next free
// number above dir.HighMsgNo (which must hold the highest number the
// directory has, as ScanMessageNumbers gives it; an entry at a number, in
// any letter case, is passed over and never replaced), dir.HighMsgNo
// becomes that number, a level-2 line names both files, and a mark 1 is
// written (nothing above it exported), so the message is exported like any
// other. Gives true when a message was moved. A symbolic link at 1.msg is
// left to the writer, which leaves it alone. Ends the run as StoreMessage
// does when the numbers are used up, and on a failed rename.
bool MoveMessageOffMark(MessageDir& dir);

// True when path names NetMailDir (compared as path texts, case ignored).
bool IsNetMailDir(std::string_view dir_path);

// Opens path for reading and writing, creating it empty when missing, at its
// start, through the disk-space guard (node/diskguard.h): the one place where
// message files and work packets are opened for adding a message. Gives the
// file's size, -1 (nothing opened) when the name is a symbolic link, which
// is logged and never written through. Ends the run with exit code 3 when
// no room can be made.
int64_t OpenForWriting(std::string_view path, platform::File& file);

}  // namespace tovak
