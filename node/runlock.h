// The node's run lock: one run of the node at a time. The lock file
// (sigstore/runlock.h) lies beside the signature store; this run takes it
// before any mail or the store is touched and holds it to the end of the
// process. Owns g_run_lock, which the layer states do not hold: it outlives
// the reset of a run's state.
#pragma once

#include "platform/file.h"

namespace tovak {

// The node's run lock, open while this run holds it.
extern platform::File g_run_lock;

// Takes the run lock beside the signature store (IvrelPath + "TK_Dups.Lck")
// before any mail or the store is touched. When another run holds it, says
// so on the console and waits up to RunLockWait minutes; then, or when the
// lock file cannot be used, logs why at level 1 and ends the run as a
// run-time error (5, or the DOS code of the failure).
void LockNode();

// Lets go of the run lock (the next run in the same process takes it
// afresh; the end of the process lets go of it anyway).
void UnlockNode();

}  // namespace tovak
