// The compress program's logic (main.cpp only passes the parameters in):
// banner, option, copy of the store in key order with a progress counter,
// backup, and the new store put in the old one's place. A store or file error ends compress with that
// error's code as its exit code; compress has no exit handler of its own, so
// RunEnd is caught here. Owns no globals.
#include "tools/compress/compress.h"

#include <cstdint>

#include "common/files.h"
#include "common/run_end.h"
#include "common/text.h"
#include "platform/durable.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "sigstore/runlock.h"
#include "sigstore/store.h"

namespace tovak {

namespace {

constexpr const char* kStoreName = "TK_Dups.Sig";
constexpr const char* kNewName = kRebuiltStoreName.data();
constexpr const char* kBackupName = kStoreBackupName.data();
constexpr int kFileNotOpen = 103;
constexpr const char* kDiskFull = "\n\aUnable to continue to add to new file. - Disk Full?\n";

void CloseQuietly(SignatureStore& store) {
  if (!store.DataFile.IsOpen()) return;
  try {
    StoreClose(store);
  } catch (const RunEnd&) {
    // The store is dropped: compress ends with the first error's code.
  }
}

// Until the copy is complete, the new store and its journal are scratch: a
// compress that stops early (a signature refused, a store or file error)
// closes both stores and leaves only the old store behind.
void DropScratch(SignatureStore& old_store, SignatureStore& new_store) {
  CloseQuietly(new_store);
  CloseQuietly(old_store);
  // Nothing else can be done about a file that cannot be deleted.
  (void)platform::DeleteFile(kNewName);
  (void)platform::DeleteFile(std::string(kNewName) + ".jnl");
}

// Creates the new store and copies every signature of the old one into it
// in key order, counting them (on a terminal as it goes, elsewhere once),
// then closes both: 0, or 3 when the new store refuses a signature. Store
// and file errors end compress.
int CopySignatures(SignatureStore& old_store, SignatureStore& new_store, std::FILE* out, bool terminal) {
  StoreCreate(new_store, kNewName, kStoreKeyLength, false);
  new_store.AppendInOrder = true;  // the copy walks the old store in key order

  std::fputs("\n", out);
  StoreRewind(old_store);
  int32_t data = 0;
  std::string key;
  // 32 bits: a store holds far more than 65535 signatures.
  uint32_t count = 0;
  StoreNext(old_store, data, key);
  while (g_sigstore.ok) {
    ++count;
    if (terminal) std::fprintf(out, "\rSignature:%8u", static_cast<unsigned>(count));
    if (!StoreAdd(new_store, data, key)) {
      if (!terminal) std::fprintf(out, "Signature:%8u", static_cast<unsigned>(count));
      std::fputs(kDiskFull, out);
      return 3;
    }
    StoreNext(old_store, data, key);
  }
  // A file or a pipe gets the count once, not a line of it per signature.
  if (!terminal && count > 0) std::fprintf(out, "Signature:%8u\n", static_cast<unsigned>(count));
  StoreClose(old_store);
  StoreClose(new_store);
  return 0;
}

// The old store stays as the backup under a second name, or as a copy where
// the file system has no hard links.
void KeepBackup() {
  if (platform::LinkFile(kStoreName, kBackupName) == 0) return;
  platform::File from;
  platform::File to;
  CheckDos(platform::OpenFile(kStoreName, platform::Access::kRead, from), TK_AT);
  CheckDos(platform::CreateFile(kBackupName, to), TK_AT);
  if (const int rc = CopyFileBytes(from, to); rc != 0) {
    platform::CloseQuietly(to);
    platform::DeleteQuietly(kBackupName);  // a backup cut short is no backup
    CheckDos(rc, TK_AT);
  }
  CheckDos(platform::CloseFile(to), TK_AT);
}

int Compress(const std::vector<std::string>& args, std::FILE* out, bool terminal) {
  StoreInit();
  std::fputs("Compress;  Program to compress the Tovak 1.1x signature file\n", out);
  std::fputs("           Version 1.01\n", out);
  std::fputs("           Copies every signature into a new file and drops the free records.\n", out);
  std::fputs("           Parameter B: delete the backup TK_Dups.Bak when finished.\n", out);
  std::fputs("\n", out);

  const bool delete_backup = !args.empty() && UpperCase(args[0]).starts_with("B");
  if (delete_backup) std::fputs("Deleting Backups when finished\n", out);

  if (!FileExists(kStoreName)) {
    std::fputs("\aSignature file not in current directory\n", out);
    return 1;
  }

  // The same run lock as tovak's: a run of the node must not write to the
  // store while it is being copied and replaced.
  platform::File lock;
  int lock_error = 0;
  auto say_waiting = [out] {
    std::fprintf(out, "A run is working on this node - waiting up to %d minutes for it to end\n",
                 kDefaultRunLockWaitMinutes);
    std::fflush(out);
  };
  switch (
      TakeRunLock("", static_cast<int64_t>(kDefaultRunLockWaitMinutes) * 60, say_waiting, lock, lock_error)) {
    case RunLockResult::kTaken:
      break;
    case RunLockResult::kTimedOut:
      std::fprintf(out, "\aA run still holds the run lock %s after %d minutes - giving up\n",
                   std::string(kRunLockName).c_str(), kDefaultRunLockWaitMinutes);
      return 5;
    case RunLockResult::kFailed:
      std::fprintf(out, "\aUnable to take the run lock %s\n", std::string(kRunLockName).c_str());
      return lock_error;
  }

  SignatureStore old_store;
  SignatureStore new_store;
  // A store that is there but cannot be opened: stop before a new file is
  // made, with the code of a file that is not open.
  if (!StoreOpen(old_store, kStoreName, kStoreKeyLength, false)) return kFileNotOpen;
  if (!old_store.SetAsideJournal.empty()) {
    std::fprintf(out, "Journal %s.jnl is not this signature file's own (%s) - not applied, set aside as %s\n",
                 kStoreName, old_store.SetAsideReason.c_str(), old_store.SetAsideJournal.c_str());
  }
  // A redo log left by a run that was stopped is replayed into the old
  // store as it is opened, so the copy holds every signature it committed.
  if (old_store.ReplayedRecords >= 0) {
    std::fprintf(out, "Redo log %s%s of an interrupted run replayed (%d records, %d changes)\n", kStoreName,
                 std::string(kRedoLogSuffix).c_str(), static_cast<int>(old_store.ReplayedRecords),
                 static_cast<int>(old_store.ReplayedChanges));
  }
  // Messages a stopped toss had not finished writing are left out: the
  // next toss takes them again (a message whose copies did reach the work
  // packets is then stored and sent a second time, never lost).
  if (old_store.ReplayDroppedRecords > 0) {
    std::fprintf(out, "%d records of messages the stopped run had not finished writing left out\n",
                 static_cast<int>(old_store.ReplayDroppedRecords));
  }
  int code = 0;
  try {
    code = CopySignatures(old_store, new_store, out, terminal);
  } catch (const RunEnd&) {
    DropScratch(old_store, new_store);
    throw;
  }
  if (code != 0) {
    DropScratch(old_store, new_store);
    return code;
  }

  // The store's name holds a whole store at every moment, whenever compress
  // is stopped: the backup is a second name of the old store (or a copy of
  // it), and the new store takes the name in one rename.
  if (FileExists(kBackupName)) DeleteFileOrEndRun(kBackupName);
  if (!delete_backup) KeepBackup();
  // The new store and the backup on the disk before the name changes
  // hands: a power cut then leaves the old store or the new one, whole.
  CheckDos(platform::Sync(), TK_AT);
  CheckDos(platform::ReplaceFile(kNewName, kStoreName), TK_AT);
  return 0;
}

}  // namespace

int RunCompress(const std::vector<std::string>& args, std::FILE* out, bool terminal) {
  int code = 0;
  try {
    code = Compress(args, out, terminal);
  } catch (const RunEnd& end) {
    code = end.raw_code;
    // A disk that fills, wherever compress writes, is said as such.
    if (code == platform::kDosDiskFull) {
      std::fputs(kDiskFull, out);
      code = 3;
    }
  }
  std::fflush(out);
  return code;
}

}  // namespace tovak
