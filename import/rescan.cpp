// Re-dispatching parked messages; see rescan.h.
#include "import/rescan.h"

#include <string>
#include <vector>

#include "common/run_end.h"
#include "common/text.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "mail/dispatch.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/state.h"
#include "outbound/state.h"
#include "platform/dir.h"
#include "platform/file.h"

namespace tovak {

void ProcessMessageDirectory(MessageDir& dir, std::string_view name, MessageSource source) {
  Log(5, "Processing " + std::string(name) + " directory");
  const int16_t limit = dir.HighMsgNo;
  const bool netmail_dir = IsNetMailDir(dir.DirPath);
  std::vector<platform::DirEntry> entries;
  SearchFiles(dir.DirPath + "*.MSG", platform::kAttrAnyFile, entries);
  for (const platform::DirEntry& entry : entries) {
    if (entry.is_directory) continue;
    CheckBreak();
    const std::string stem = entry.name.substr(0, entry.name.find('.'));
    if (!IsNumber(stem)) continue;
    const int32_t number = TextToLong(stem);
    if (number < 1 || number > limit) continue;
    const std::string path = dir.DirPath + entry.name;
    Message& m = g_formats.message;
    if (!ReadStoredMessage(path, m)) continue;

    // The progress line overwrites itself on the console.
    if (g_node.settings.ConsoleLevel >= 6) ConsoleWrite("\r");
    Log(6, std::string(name) + ": " + LongToText(number) + "     \b\b\b\b\b", false);
    if (m.TextLength != 0) {
      // An echo message is never written back: its area line, origin and
      // SEEN-BY lines have been taken apart, and tossing empties its tag.
      const bool echo = !m.AreaTag.empty();
      bool handled = false;
      if (!TestAttr(m.Header.Attribute, kAttrSent) || g_node.settings.MailImport) {
        handled = DispatchMessage(m, source, nullptr);
      }
      if (handled || echo) {
        Log(5, " ");
      } else {
        RewriteStoredMessage(path, m, netmail_dir);
      }
      if (handled) {
        // Where it went (an area, a packet, the bad-message directory) on
        // the disk before its file goes.
        g_outbound.work_packets.FlushDurably();
        CheckDos(platform::DeleteFile(path), TK_AT);
      }
    }
    ResetMessage(m);
  }
  Log(5, " ");
}

}  // namespace tovak
