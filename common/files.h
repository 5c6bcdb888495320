// File and directory helpers shared by many parts of the run: whether a file
// exists (wildcards allowed, any case), deleting a file, the size of an
// open file, copying the rest of one open file (or a count of its bytes)
// into another, moving a file to a new name even across file
// systems, and the lowest and highest numbered message file N.MSG of a
// message directory. Paths are whole texts of any length (never cut) with
// either separator, resolved through platform/ without regard to case.
// Owns no globals.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/file.h"

namespace tovak {

// True when a search for `path` (a name or a wildcard pattern) with the
// attribute mask 63 finds an entry, so an existing directory counts too. A
// path ending in a separator (a directory in path form, or "X:") is true when
// that directory exists. A missing directory gives false. Never ends the run.
bool FileExists(std::string_view path);

// Erases a file. Any failure (also a missing file) ends the run as a
// run-time error with the DOS code (2 not found, 3 path not found, 5 ...).
void DeleteFileOrEndRun(std::string_view path);

// Copies everything from the source's current position to its end onto the
// destination's current position, through a buffer of at most 65535 bytes;
// both files stay open and their positions end after the copied data. An
// empty rest writes nothing. A read or write failure ends the run as a
// run-time error with its DOS code (101 disk full); no memory for the buffer
// ends it with 203.
void CopyFileData(platform::File& source, platform::File& destination);
// The copy itself: `count` bytes (everything up to the end when count < 0;
// fewer when the end comes first) from the source's position onto the
// destination's position, inside the kernel where it can copy between the
// two files and else through a buffer of at most 65535 bytes. Gives
// the DOS code of the first read or write failure, 0 when all went well,
// and leaves what to do about a failure to the caller; no memory for the
// buffer ends the run with 203.
[[nodiscard]] int CopyFileBytes(platform::File& source, platform::File& destination, int64_t count = -1);

// Size of an open file; a failure ends the run as a run-time error.
int64_t SizeOf(platform::File& file);
// Size of a file just opened, nothing written to it since: the size the
// opening saw when it tells one, else SizeOf.
int64_t OpenedSize(platform::File& file);

// Gives the file `from` the full name `to`: by a rename, or when the rename
// fails (another file system), by creating `to`, copying the data and
// deleting `from` — but only when the file is smaller than the free space
// where `to` goes. True when the file now has the name `to`; false when it
// stayed where it was for lack of room, or because a file named `to`
// (in any case) exists already, which is never replaced. Failures of the
// open, create, copy, close and delete steps end the run as a run-time error
// with their DOS code; a copy that fails half way removes its partial `to`
// first, so the source stays the only copy.
bool MoveFile(std::string_view from, std::string_view to);

// Highest number, lowest number and count of the message files N.MSG (any
// case) in a directory: names whose part before the first "." is a number
// (IsNumber) from 1 to 32767. Lowest is 0 when there is none; a missing or
// empty directory gives 0, 0, 0. Never ends the run.
struct MessageNumbers {
  int16_t Highest = 0;
  int16_t Lowest = 0;
  int16_t Count = 0;
};
// `directory` normally ends in a separator; one is supplied when it does not
// (an empty text means the current directory).
MessageNumbers ScanMessageNumbers(std::string_view directory);
void ScanMessageNumbers(std::string_view directory, int16_t& highest, int16_t& lowest, int16_t& count);

}  // namespace tovak
