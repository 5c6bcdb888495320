/*
 * Turns configuration words into the forms the node uses and answers questions about its own
 * addresses. ReadProgramCommand splits a command once and records which words hold %A and %F, so
 * FilledCommandWords later fills only those recorded words. The address checks read
 * g_node.settings.OwnAddresses, so they reflect the configuration only once it is loaded.
 */
#include "node/settings.h"

#include "common/text.h"
#include "node/crash.h"
#include "node/state.h"
#include "platform/path.h"

namespace tovak {

std::string PathForm(std::string_view word, std::string_view what) {
  std::string path = platform::ToHostSeparators(Trim(word));
  while (!path.empty() && path.back() == '/') path.pop_back();
  path += '/';
  // The limit counts the appended "/".
  if (path.size() > kMaxPath) {
    Fatal(2, "Path longer than 255 characters for " + std::string(what) + ": " + Excerpt(path));
  }
  return path;
}

namespace {

// The first place of "%" + letter (either case) in word, npos for none.
size_t PlaceholderAt(std::string_view word, char letter) {
  // Stopping at i + 1 keeps a final lone "%" from reading past the end.
  for (size_t i = 0; i + 1 < word.size(); ++i) {
    if (word[i] == '%' && (word[i + 1] == letter || word[i + 1] == LowerCaseLetter(letter))) return i;
  }
  return std::string_view::npos;
}

// Index of the first argument word holding the placeholder, or -1.
int PlaceholderWord(const std::vector<std::string>& words, char letter) {
  // Starts at 1: the program word is never searched.
  for (size_t w = 1; w < words.size(); ++w) {
    if (PlaceholderAt(words[w], letter) != std::string_view::npos) return static_cast<int>(w);
  }
  return -1;
}

void FillPlaceholder(std::string& word, char letter, const std::string& value) {
  const size_t at = PlaceholderAt(word, letter);
  // Replaces the two characters of the first match only.
  if (at != std::string_view::npos) word.replace(at, 2, value);
}

}  // namespace

ProgramCommand ReadProgramCommand(std::string_view text) {
  const std::string command = Trim(text);
  const size_t blank = command.find(' ');
  ProgramCommand read;
  // Without a blank, substr(0, npos) makes the whole command the program.
  read.words.push_back(command.substr(0, blank));
  if (blank != std::string::npos) {
    for (std::string& word : SplitWords(Trim(std::string_view(command).substr(blank + 1)))) {
      read.words.push_back(std::move(word));
    }
  }
  read.archive_word = PlaceholderWord(read.words, 'A');
  read.packet_word = PlaceholderWord(read.words, 'F');
  return read;
}

std::vector<std::string> FilledCommandWords(const ProgramCommand& command, const std::string& archive) {
  std::vector<std::string> words = command.words;
  if (command.archive_word >= 0)
    FillPlaceholder(words[static_cast<size_t>(command.archive_word)], 'A', archive);
  return words;
}

std::vector<std::string> FilledCommandWords(const ProgramCommand& command, const std::string& archive,
                                            const std::string& packet) {
  // The archive is filled first, then the packet into the word recorded when the command was read.
  std::vector<std::string> words = FilledCommandWords(command, archive);
  if (command.packet_word >= 0) FillPlaceholder(words[static_cast<size_t>(command.packet_word)], 'F', packet);
  return words;
}

NetAddress MainAddress() {
  // With no NODE entry yet, a zero address.
  return g_node.settings.OwnAddresses.empty() ? NetAddress{} : g_node.settings.OwnAddresses[0];
}

bool IsOwnAddress(const NetAddress& a) {
  return AddressListContains(a.Zone, a.Net, a.Node, a.Point, g_node.settings.OwnAddresses);
}

bool IsOwnPoint(const NetAddress& a) {
  // A point already in point-net form, or point 0, is never an own point.
  if (a.Point == 0 || a.PointNet != 0) return false;
  for (const NetAddress& own : g_node.settings.OwnAddresses) {
    if (own.Point == 0 && (a.Zone == 0 || own.Zone == a.Zone) && own.Net == a.Net && own.Node == a.Node)
      return true;
  }
  return false;
}

bool IsBossOfOwnPoint(int16_t net, int16_t node) {
  for (const NetAddress& own : g_node.settings.OwnAddresses) {
    // The own address must itself be a point with no point net, matched on net and node only.
    if (own.Point != 0 && own.PointNet == 0 && own.Net == net && own.Node == node) return true;
  }
  return false;
}

}  // namespace tovak
