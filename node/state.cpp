// The node's run state (g_node, owned here) and the names of its parts.
#include "node/state.h"

#include "node/log.h"

namespace tovak {

NodeState g_node;
Settings& g_settings = g_node.settings;
AreaTable& g_area_table = g_node.areas;
CrashRecord& g_crash_record = g_node.crash;
std::string& g_log_file_path = g_node.log_file_path;
std::string& g_error_report_path = g_node.error_report_path;
bool& g_log_failures_end_run = g_node.log_failures_end_run;
int16_t& g_pending_msg_size = g_node.pending_msg_size;

}  // namespace tovak
