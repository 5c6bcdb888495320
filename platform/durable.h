// Durability. What a run writes reaches the disk when the kernel gets round
// to it: a kill loses nothing that was written, a power cut or a kernel
// crash loses whatever was not synced yet, in any order (file data lost
// while the renames and deletions that followed it were kept). Before every
// step that cannot be undone and relies on earlier writes (erasing a
// tossed packet, marking a message sent, ...) the run makes those writes
// durable with one Sync: every file system the run has written on since
// it began is synced whole (syncfs), which costs one flush per file system
// instead of one per file, and takes the directories along.
//
// Syncs can be turned off (SetSyncs(false): storage that survives a power
// cut on its own, or a sysop who accepts the risk); then Sync does nothing.
// The file systems written on and the setting are the run's, reset with
// ResetDurability.
#pragma once

#include <string_view>

#include "platform/file.h"
#include "platform/test_hooks.h"

namespace tovak::platform {

// Turns the syncs on (the default) or off.
void SetSyncs(bool on);
bool SyncsOn();

// Notes that the run writes on the file system of the open file (every
// file opened for writing through platform/file.h is noted by itself; a
// file another program wrote is noted by its path with NoteWrittenPath).
void NoteWrittenFile(const File& file);
void NoteWrittenPath(std::string_view path);
// A file a stopped run wrote, which the next Sync must make durable (the
// writes may still wait in the page cache): its file system is noted and
// the next Sync is not left out.
void NoteStoppedRunWrote(std::string_view path);
// Before another program writes the file at path (it may be there or not):
// for the crash simulator's record (crashsim.h) only.
void NoteChildWillWrite(std::string_view path);

// Makes everything written so far durable: syncfs of every file system
// noted. One counted operation ("sync"); none, and nothing asked of the
// disk, when nothing was changed since the last Sync. 0 or the DOS code of
// the failure (the file system's error: a disk that failed to take the
// data).
[[nodiscard]] int Sync();

// Whether a file's content was written (or a file made, or another program
// started) since the last Sync: the renames and deletions since do not
// count. False while the syncs are off.
bool ContentWrittenSinceSync();

// Notes a counted operation of the kind for the two questions above (the
// operation count calls it for every operation it counts).
void NoteChangeForSync(Operation kind);

// Makes one open file's data durable (SyncFile, platform/file.h) unless
// the syncs are off. 0 or the DOS code.
[[nodiscard]] int SyncFileIfSyncing(File& file);

// Forgets the file systems noted (closing what was kept open for them)
// and turns the syncs on again.
void ResetDurability();

}  // namespace tovak::platform
