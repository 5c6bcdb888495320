// The password file, read line by line at every check and every header
// written (see node/password.h). Owns no globals.
#include "node/password.h"

#include <string>
#include <string_view>
#include <vector>

#include "common/address.h"
#include "common/run_end.h"
#include "common/text.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/file.h"

namespace tovak {
namespace {

// The whole password file, or nullopt-like failure through `opened`. The file
// is small (one line per link), so it is read at once and split into lines
// at CR and LF.
std::vector<std::string> ReadPasswordLines(bool& opened) {
  std::vector<std::string> lines;
  platform::File file;
  opened = platform::OpenFile(g_node.settings.PasswordFile, platform::Access::kRead, file) == 0;
  if (!opened) return lines;
  std::string data;
  char buffer[4096];
  for (;;) {
    size_t got = 0;
    CheckDos(platform::ReadFile(file, buffer, sizeof buffer, got), TK_AT);
    if (got == 0) break;
    data.append(buffer, got);
  }
  platform::CloseQuietly(file);  // only read
  std::string line;
  for (char c : data) {
    if (c == '\r' || c == '\n') {
      if (!line.empty()) lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

// True when the line names zone:net/node.point (a missing zone is the zone
// of the first own address).
bool LineMatches(const std::string& line, const NetAddress& wanted) {
  NetAddress a;
  ParseAddress(WordAt(line, 1), a);
  if (a.Zone == 0 && !g_node.settings.OwnAddresses.empty())
    a.Zone = g_node.settings.OwnAddresses.front().Zone;
  return SameAddress(a, wanted);
}

// The password of a line, upper case. It ends at a zero byte: a header's
// password field ends at its first zero, so nothing after one could ever be
// sent or received.
std::string LinePassword(const std::string& line) {
  std::string word = UpperCase(WordAt(line, 2));
  size_t zero = word.find('\0');
  if (zero != std::string::npos) word.erase(zero);
  return word;
}

NetAddress MakeAddress(int16_t zone, int16_t net, int16_t node, int16_t point) {
  NetAddress a;
  a.Zone = zone;
  a.Net = net;
  a.Node = node;
  a.Point = point;
  return a;
}

}  // namespace

bool PasswordOk(const PacketPassword& password, int16_t zone, int16_t net, int16_t node, int16_t point) {
  if (g_node.settings.PasswordFile.empty()) return true;
  bool opened = false;
  std::vector<std::string> lines = ReadPasswordLines(opened);
  if (!opened) Fatal(2, "Password File Disappeared - (" + g_node.settings.PasswordFile + ")");

  std::string sent;
  for (uint8_t b : password) {
    if (b == 0) break;
    sent.push_back(static_cast<char>(b));
  }
  sent = UpperCase(sent);

  const NetAddress origin = MakeAddress(zone, net, node, point);
  bool ok = sent.empty();
  for (const std::string& line : lines) {
    if (!LineMatches(line, origin)) continue;
    ok = LinePassword(line) == sent;
    // Without a password one line for the origin with a password refuses
    // the packet; with one, any line carrying it accepts the packet.
    if (sent.empty() ? !ok : ok) break;
  }
  return ok;
}

void CheckPasswordFile() {
  if (g_node.settings.PasswordFile.empty()) return;
  bool opened = false;
  const std::vector<std::string> lines = ReadPasswordLines(opened);
  for (const std::string& line : lines) {
    const std::string word = WordAt(line, 1);
    if (word.empty() || word.front() == ';') continue;  // a comment
    // The password is never shown, only the word that should be an address.
    if (!IsAddressForm(word)) {
      Log(2, "Password file " + g_node.settings.PasswordFile + ": " + word +
                 " is not an address (zone:net/node) - the line is never used");
    }
  }
}

PacketPassword PasswordFor(int16_t zone, int16_t net, int16_t node, int16_t point) {
  PacketPassword result{};
  if (g_node.settings.PasswordFile.empty()) return result;
  bool opened = false;
  std::vector<std::string> lines = ReadPasswordLines(opened);
  if (!opened) Fatal(2, "Password File Disappeared (" + g_node.settings.PasswordFile + ")");

  const NetAddress destination = MakeAddress(zone, net, node, point);
  for (const std::string& line : lines) {
    if (!LineMatches(line, destination)) continue;
    std::string word = LinePassword(line).substr(0, result.size());
    if (word.empty()) continue;
    for (size_t i = 0; i < word.size(); ++i) result[i] = static_cast<uint8_t>(word[i]);
    break;
  }
  return result;
}

}  // namespace tovak
