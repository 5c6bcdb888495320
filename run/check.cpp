// The configuration check: the run's own readers of the configuration, with
// node/log.h's ConfigCheck collecting what they log at levels 1 and 2 and
// every step going on after a refused line (node/crash.h ConfigStep).
// Owns no globals.
#include "run/check.h"

#include <algorithm>

#include "common/run_end.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/password.h"
#include "node/settings.h"
#include "node/state.h"
#include "run/config.h"
#include "run/driver.h"
#include "run/exit_handler.h"

namespace tovak {

int CheckConfiguration(const std::vector<std::string>& args, std::FILE* out) {
  std::vector<std::string> parameters;
  std::copy_if(args.begin(), args.end(), std::back_inserter(parameters),
               [](const std::string& word) { return word != kCheckOption; });
  ResetRunState();  // no log file: its path stays empty
  ConfigCheck check;
  // What the readers show on the console (the option report, the counts)
  // belongs to a run.
  std::string console;
  std::string* const console_before = g_console_capture;
  g_console_capture = &console;
  g_config_check = &check;
  try {
    LoadConfiguration(parameters);
    ReadAreasFile();
    CheckPasswordFile();
  } catch (const RunEnd& end) {
    // A file that cannot be read: the reading ends here.
    check.where.clear();
    check.Add(ErrorMessageText(end.raw_code) + (end.file.empty() ? "" : " - " + end.file));
  }
  g_config_check = nullptr;
  g_console_capture = console_before;

  const Settings& s = g_node.settings;
  std::string text;
  for (const std::string& problem : check.problems) text += problem + "\n";
  for (const std::string& warning : check.warnings) text += warning + "\n";
  text += "Checked " + s.ControlFile + ", " + s.AreaFile;
  if (!s.PasswordFile.empty()) text += ", " + s.PasswordFile;
  const size_t count = check.problems.size();
  text += count == 0 ? std::string(": no problems found")
                     : ": " + std::to_string(count) + (count == 1 ? " problem" : " problems") + " found";
  const size_t warnings = check.warnings.size();
  if (warnings > 0) text += ", " + std::to_string(warnings) + (warnings == 1 ? " warning" : " warnings");
  text += "\n";
  std::fputs(text.c_str(), out);
  std::fflush(out);
  ResetRunState();
  return count == 0 ? 0 : kCheckProblemCode;
}

}  // namespace tovak
