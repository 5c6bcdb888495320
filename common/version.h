// The version of this system as it stands in the log's start and end lines,
// in the banner and in the texts written into messages and outbound files.
#pragma once

namespace tovak {

inline constexpr char VersionText[] = "F 1.16";

}  // namespace tovak
