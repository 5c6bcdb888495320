// The compress program: rebuilds the signature store "TK_Dups.Sig" of the
// current directory by copying every signature, in key order, into a new
// store "TK_dups.new", then keeps the old one as "TK_Dups.Bak" (a second
// name, or a copy; none with the option B) and puts the new file in the old
// one's place in one rename: stopped at any point, compress leaves a whole
// store under the store's name.
// The new file has no free records, and every page but the last two of each
// tree level holds 49 signatures (the last two at least 25). Owns no globals (it uses the store's).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tovak {

// Runs compress with its command-line parameters (without the program
// name), writing the console text to `out`: the running count of the
// signatures copied (carriage returns, one per signature) only when `out` is
// a terminal, else the count once at the end. Takes the node's run lock
// (sigstore/runlock.h) first, waiting for a run of the node up to ten
// minutes. Returns the exit code: 0 done, 1 no "TK_Dups.Sig" in the current
// directory, 3 the disk is full or the new store refused a signature ("Disk
// Full?" on `out`), 5 a run still held the lock after the wait (said on
// `out`); otherwise the code of the store or file error that stopped it (a
// DOS code, 100, 103 when the store exists but cannot be opened, 251, 253,
// 254), with nothing printed. Never throws RunEnd.
int RunCompress(const std::vector<std::string>& args, std::FILE* out, bool terminal);

}  // namespace tovak
