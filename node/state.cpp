// The node's run state (g_node, owned here).
#include "node/state.h"

#include "node/log.h"

namespace tovak {

NodeState g_node;

}  // namespace tovak
