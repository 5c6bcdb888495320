// The options a program answers without starting a run: --help (and -h
// where the program has no other use for it), --version, and any other word that begins with "--", which no
// keyword or switch ever does and which is therefore refused. Shared by tovak and compress; header only. Owns
// no globals.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tovak {

enum class InfoKind { kNone, kHelp, kVersion, kUnknown };

struct InfoOption {
  InfoKind kind = InfoKind::kNone;
  std::string word;  // the parameter that asked
};

// The first parameter, in command-line order, that is --help, -h (when
// short_help), --version or another word beginning with "--" but
// `own_option` (an option the program takes itself, such as tovak's
// --check); kNone when there is none, so that every other parameter keeps
// its meaning.
inline InfoOption FindInfoOption(const std::vector<std::string>& args, bool short_help,
                                 std::string_view own_option = {}) {
  for (const std::string& word : args) {
    if (word == "--help" || (short_help && word == "-h")) return {InfoKind::kHelp, word};
    if (word == "--version") return {InfoKind::kVersion, word};
    if (word.starts_with("--") && word != own_option) return {InfoKind::kUnknown, word};
  }
  return {};
}

}  // namespace tovak
