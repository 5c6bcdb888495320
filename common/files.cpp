// File and directory helpers on top of platform/: existence tests by
// search, delete, data copy, move by rename or copy, and the message-number
// scan of a message directory. Failures that the callers do not handle end
// the run through CheckDos as run-time errors with the DOS code. Owns no
// globals.
#include "common/files.h"

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "common/run_end.h"
#include "common/text.h"
#include "platform/dir.h"
#include "platform/errors.h"
#include "platform/path.h"

namespace tovak {
namespace {

constexpr size_t kCopyBufferSize = 65535;
constexpr int kHeapOverflow = 203;
constexpr int32_t kHighestMessageNumber = 32767;

}  // namespace

int CopyFileBytes(platform::File& source, platform::File& destination, int64_t count) {
  // Inside the kernel where it can; through the buffer below for what it
  // cannot copy.
  int64_t copied = 0;
  const int kernel = platform::CopyFileRange(source, destination, count, copied);
  if (kernel != platform::kCopyRangeUnsupported) return kernel;
  if (count > 0) count -= copied;
  if (count == 0) return platform::kDosOk;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kCopyBufferSize]);
  if (!buffer) EndRun(kHeapOverflow, TK_AT);
  while (count != 0) {
    size_t want = kCopyBufferSize;
    if (count > 0 && static_cast<uint64_t>(count) < want) want = static_cast<size_t>(count);
    size_t got = 0;
    int err = platform::ReadFile(source, buffer.get(), want, got);
    if (err != platform::kDosOk) return err;
    if (got == 0) break;
    err = platform::WriteFile(destination, buffer.get(), got);
    if (err != platform::kDosOk) return err;
    if (count > 0) count -= static_cast<int64_t>(got);
  }
  return platform::kDosOk;
}

int64_t SizeOf(platform::File& file) {
  int64_t size = 0;
  CheckDos(platform::FileSize(file, size), TK_AT);
  return size;
}

int64_t OpenedSize(platform::File& file) { return file.size_at_open >= 0 ? file.size_at_open : SizeOf(file); }

bool FileExists(std::string_view path) {
  if (path.empty()) return false;
  std::string_view directory;
  std::string_view name;
  platform::SplitLast(path, directory, name);
  if (name.empty()) return platform::DirectoryExists(path);
  std::vector<platform::DirEntry> entries;
  return platform::FindFiles(path, platform::kAttrAnyFile, entries) == platform::kDosOk && !entries.empty();
}

void DeleteFileOrEndRun(std::string_view path) { CheckDos(platform::DeleteFile(path), TK_AT); }

void CopyFileData(platform::File& source, platform::File& destination) {
  CheckDos(CopyFileBytes(source, destination), TK_AT);
}

bool MoveFile(std::string_view from, std::string_view to) {
  if (platform::RenameFile(from, to) == platform::kDosOk) return true;
  // A rename refused because `to` exists must not turn into a copy over it:
  // that file (a packet, a message) would be lost.
  std::string existing;
  if (platform::ResolveExisting(to, existing)) return false;
  platform::File source;
  CheckDos(platform::OpenFile(from, platform::Access::kRead, source), TK_AT);
  int64_t size = 0;
  CheckDos(platform::FileSize(source, size), TK_AT);
  if (size >= platform::FreeSpace(to)) {
    CheckDos(platform::CloseFile(source), TK_AT);
    return false;
  }
  platform::File destination;
  CheckDos(platform::CreateNewFile(to, destination), TK_AT);
  int err = CopyFileBytes(source, destination);
  int close_err = platform::CloseFile(destination);
  if (err == platform::kDosOk) err = close_err;
  if (err != platform::kDosOk) {
    const std::string failed = platform::FailedPath(err);
    platform::DeleteQuietly(destination.host_path);  // the source stays the only copy
    EndRun(err, TK_AT, failed);
  }
  CheckDos(platform::CloseFile(source), TK_AT);
  CheckDos(platform::DeleteFile(source.host_path), TK_AT);
  return true;
}

MessageNumbers ScanMessageNumbers(std::string_view directory) {
  std::string pattern(directory);
  if (!pattern.empty() && !platform::IsSeparator(pattern.back()) && pattern.back() != ':') pattern += '/';
  pattern += "*.MSG";
  std::vector<platform::DirEntry> entries;
  MessageNumbers result;
  if (platform::FindFiles(pattern, platform::kAttrAnyFile, entries) != platform::kDosOk) return result;
  int32_t highest = 0;
  int32_t lowest = kHighestMessageNumber;
  int32_t count = 0;
  for (const platform::DirEntry& entry : entries) {
    std::string_view stem = std::string_view(entry.name).substr(0, entry.name.find('.'));
    if (!IsNumber(stem)) continue;
    int32_t n = TextToLong(stem);
    // Message numbers are 16-bit: a larger number would wrap into another
    // message's number, so such a name is no message of this directory.
    if (n <= 0 || n > kHighestMessageNumber) continue;
    if (n > highest) highest = n;
    if (n < lowest) lowest = n;
    if (count < kHighestMessageNumber) ++count;
  }
  if (count == 0) lowest = 0;
  // All three lie in 0..32767 by the tests above.
  result.Highest = static_cast<int16_t>(highest);
  result.Lowest = static_cast<int16_t>(lowest);
  result.Count = static_cast<int16_t>(count);
  return result;
}

void ScanMessageNumbers(std::string_view directory, int16_t& highest, int16_t& lowest, int16_t& count) {
  MessageNumbers numbers = ScanMessageNumbers(directory);
  highest = numbers.Highest;
  lowest = numbers.Lowest;
  count = numbers.Count;
}

}  // namespace tovak
