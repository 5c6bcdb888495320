// Files set aside: a packet or an archive that cannot be processed is moved
// under the next free "Bad" name in the net-file directory, where the sysop
// finds it and no later run trips over it again. Owns no globals.
#pragma once

#include <string>
#include <string_view>

namespace tovak {

// Moves the file at path to NetFilePath + "Bad" + kind + "." + the next
// three-digit number (one above the highest numeric extension among
// "Bad" + kind + ".*", 000 when there is none) and logs " - " + path +
// " Renamed - " + the new path (level 4). kind is "Pkt" or "Arc". When the
// file can only be copied and the target has no room, it stays in place and
// that is logged instead. Gives the new path, or an empty text when the file
// stayed. Can end the run when a copy step fails.
std::string MoveToBad(std::string_view kind, std::string_view path);

}  // namespace tovak
