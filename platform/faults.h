// Failures a real disk or system cannot produce on demand, injected by
// tests: a free-space figure, a disk that fills after some bytes, a file
// that cannot be created (a directory without write access, no file
// descriptor left), a child program that cannot start, a file that cannot
// be deleted, renamed, made or read (a file system gone read-only, a
// directory without write access, a damaged disk: tests run as root, whom no
// permission stops), each on every disk or on one directory alone. The run
// itself never sets these.
// They live in g_test_hooks (platform/test_hooks.h).
#pragma once

#include <cstdint>
#include <string>

#include "platform/errors.h"

namespace tovak::platform {

struct Faults {
  int64_t free_space = -2;    // >= -1: FreeSpace returns this figure
  int64_t write_budget = -1;  // >= 0: bytes WriteFile may still write, then 101
  int create_error = 0;       // non-zero: creating a file fails with it, nothing made
  // Not empty: free_space, write_budget and create_error strike only files
  // in this directory or below it, or this one file (a host path), as one
  // full or broken disk or directory would; elsewhere the disk answers.
  std::string only_in;
  int spawn_error = 0;  // non-zero: RunProgram fails to start with it
  // DeleteFile of a path ending in delete_fails_on, and RenameFile of a
  // source ending in rename_fails_on, fail with fail_error and change
  // nothing; empty: they work as usual.
  std::string delete_fails_on;
  std::string rename_fails_on;
  // A directory the run may only read (its host path, no final "/"): every
  // open that may create a file directly in it, every directory made in it
  // and every rename into it fails with fail_error, as for a user without
  // write access to it.
  std::string create_fails_in;
  // Reads from an open file whose host path ends in read_fails_on fail with
  // fail_error (a damaged disk; an unreadable file).
  std::string read_fails_on;
  // LinkFile fails with fail_error, as on a file system without hard links.
  bool links_fail = false;
  int fail_error = kDosAccessDenied;
};

}  // namespace tovak::platform
