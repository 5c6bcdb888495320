// The crash simulator: what a power cut or a kernel crash would leave on
// the disk, for tests of the run's durability. Only a run started with
// TOVAK_TEST_CRASH="<operation>|end:<mode>[:<seed>]" and
// TOVAK_TEST_CRASH_STASH="<directory on the same file system>" uses it;
// otherwise every call here returns at once.
//
// It keeps what the run changed since its last sync: for every file whose
// data it wrote, the bytes each write replaced and the size before (undo
// records, in order), and every change to a directory entry (a file made,
// renamed over another or not, deleted; a directory made or removed), in
// order. Files a deletion or a rename would lose are kept by a hard link in
// the stash directory, and so is every file whose data was written, so
// that its data can be put back whatever its name is by then. A sync
// (durable.h) makes everything kept so far durable and forgets it.
//
// At the counted operation <operation> (test_hooks.h: before it is made),
// or when the run ends ("end"), the simulated crash puts the disk in a
// state the kernel could have left, and the process ends at once (exit
// code 137, as killed):
//   mode 1: every file and directory as it was at the last sync;
//   mode 2: a random part of what was not synced survives (the seed picks
//     it): for each file, its first writes since the sync, in order, up to
//     a random one; of the directory changes, the first ones up to a random
//     one, in order, chosen apart from the data (a rename or a deletion may
//     survive while the data written before it does not).
// Files written by another program (an archiver, an unarchiver) are
// reported with BeforeChildWrites and AfterChildWrote and taken as one
// directory change each.
#pragma once

#include <cstdint>
#include <string>

namespace tovak::platform::crashsim {

bool Active();

// Each is called just before the operation (after it was counted).
void BeforeCreate(const std::string& host, int open_flags);
void BeforeWrite(int fd, int64_t offset, int64_t bytes);  // offset < 0: at the position
void BeforeTruncate(int fd, int64_t size);
void BeforeRename(const std::string& from, const std::string& to);
void BeforeDelete(const std::string& host);
void BeforeMakeDirectory(const std::string& host);
void BeforeRemoveDirectory(const std::string& host);
void BeforeChildWrites(const std::string& host);
void AfterChildWrote(const std::string& host);
// After a directory change reported by a Before... call: done false drops
// it (the call failed and changed nothing).
void Outcome(bool done);

void AfterSync();
void AfterSyncFile(int fd);

// Called by the operation count at every counted operation: crashes at the
// chosen one.
void AtOperation(int64_t counted);

}  // namespace tovak::platform::crashsim
