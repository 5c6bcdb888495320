// Re-dispatching the messages parked in a message directory (the bad-message
// directory and the netmail directory) once the reason they were parked may
// be gone. Owns no globals.
#pragma once

#include <string_view>

#include "mail/routing.h"
#include "node/settings.h"

namespace tovak {

// Dispatches every *.MSG of dir (the netmail or the bad-message directory,
// as source says) whose number is at most dir.HighMsgNo as it stands on
// entry (files added meanwhile are not visited), in name order.
// A message with the sent bit is dispatched only with MailImport. A message
// that was handled is erased; a netmail message that was not handled is
// written back in place; an echo message that was not handled stays as it
// was. Logs "Processing " + name + " directory" (level 5) and one progress
// line per message. Can end the run (disk space, store and file errors).
void ProcessMessageDirectory(MessageDir& dir, std::string_view name, MessageSource source);

}  // namespace tovak
