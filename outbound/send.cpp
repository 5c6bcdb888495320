// Sending all outbound mail; see send.h.
#include "outbound/send.h"

#include "node/log.h"
#include "node/settings.h"
#include "outbound/archive.h"
#include "outbound/busy.h"
#include "outbound/flow.h"
#include "outbound/names.h"
#include "outbound/state.h"

namespace tovak {

namespace {

// Counts one level of send-all for as long as it runs, also when the run
// ends inside it.
struct SendAllLevel {
  SendAllLevel() { ++g_send_all_depth; }
  ~SendAllLevel() { --g_send_all_depth; }
  SendAllLevel(const SendAllLevel&) = delete;
  SendAllLevel& operator=(const SendAllLevel&) = delete;
};

}  // namespace

void SendAll() {
  // One nested level is enough to make room; deeper ones could only chase
  // the same files.
  if (g_send_all_depth >= 2) return;
  SendAllLevel level;
  Log(6, " ");
  if (g_settings.PktArchive) {
    ArchiveWorkPackets();
  } else {
    SendWorkPackets();
  }
}

void ResetOutboundState() { g_outbound = OutboundState{}; }

}  // namespace tovak
