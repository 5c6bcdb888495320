// SEEN-BY and PATH address sets; see seenby.h.
#include "formats/seenby.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/text.h"
#include "formats/msgtext.h"
#include "node/mapping.h"
#include "node/settings.h"

namespace tovak {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Position after the token at i: up to a LF, CR, blank or soft CR.
size_t TokenEnd(const Message& m, size_t i) {
  while (i <= m.TextLength && m.Text[i - 1] != ' ' && !IsLineEndAt(m, i)) ++i;
  return i;
}

bool KeywordAt(const Message& m, size_t i, std::string_view keyword) {
  if (i < 1 || i + keyword.size() - 1 > m.TextLength) return false;
  return std::string_view(reinterpret_cast<const char*>(m.Text) + i - 1, keyword.size()) == keyword;
}

struct LineWriter {
  std::string& out;
  std::string_view keyword;
  std::string buffer;
  int16_t last_net = 0;

  // Adds " net/node", or " node" after an entry of the same net, starting a
  // new line (with " net/node") when the item would make the line too long.
  // The numbers are written in place, without temporary strings.
  void Put(int16_t net, int16_t node) {
    char full[16];  // " net/node"
    char* const end = full + sizeof full;
    full[0] = ' ';
    char* p = std::to_chars(full + 1, end, net).ptr;
    *p++ = '/';
    char* const node_at = p;
    p = std::to_chars(node_at, end, node).ptr;
    const std::string_view whole(full, static_cast<size_t>(p - full));
    const std::string_view node_text(node_at, static_cast<size_t>(p - node_at));
    const size_t item_size = net != last_net ? whole.size() : 1 + node_text.size();
    if (buffer.size() + item_size > kMaxAddressLine) {
      out += buffer;
      out += '\r';
      buffer.assign(keyword);
      buffer += whole;
    } else if (net != last_net) {
      buffer += whole;
    } else {
      buffer += ' ';
      buffer += node_text;
    }
    last_net = net;
  }
  void Finish() {
    if (buffer.size() > keyword.size()) {
      out += buffer;
      out += '\r';
    }
  }
};

}  // namespace

void ReadAddressLines(const Message& m, std::string_view keyword, uint16_t start, AddressList& list,
                      int16_t zone) {
  if (start == 0) return;
  bool is_path = keyword == kPathRead;
  size_t len = m.TextLength;
  int16_t last_net = 0;
  size_t i = start;
  while (i <= len) {
    uint8_t c = m.Text[i - 1];
    if (IsLineEndAt(m, i)) {
      // The line has ended: go on only with a line of the same keyword.
      while (i <= len && (m.Text[i - 1] == kCtrlA || IsLineEndAt(m, i))) ++i;
      if (!KeywordAt(m, i, keyword)) return;
      i += keyword.size();
      continue;
    }
    if (!IsDigit(c)) {
      ++i;
      continue;
    }
    size_t end = TokenEnd(m, i);
    std::string_view token(reinterpret_cast<const char*>(m.Text) + i - 1, end - i);
    int16_t net = 0;
    int16_t node = 0;
    ParseNetNode(token, net, node);
    if (net == 0) {
      net = last_net;
      node = TextToInt(token);
    } else {
      last_net = net;
    }
    NetAddress address;
    address.Zone = zone;
    address.Net = net;
    address.Node = node;
    MapAddress(address);
    if (is_path) {
      list.push_back(address);
    } else {
      SeenByInsert(address, list);
    }
    i = end;
  }
}

bool SeenByInsert(const NetAddress& address, AddressList& seen_by, AddressList* collection) {
  // First entry that does not sort before address.
  auto at = std::lower_bound(seen_by.begin(), seen_by.end(), address,
                             [](const NetAddress& e, const NetAddress& a) { return AddressAfter(a, e); });
  if (at != seen_by.end() && SameAddress(*at, address)) return false;
  seen_by.insert(at, address);
  if (collection != nullptr) collection->push_back(address);
  return true;
}

void AddDownlinksToSeenBy(Message& m, const AddressList& downlinks, AddressList& collection) {
  for (const NetAddress& d : downlinks) SeenByInsert(d, m.SeenBy, &collection);
}

void AppendToPath(Message& m) {
  if (!m.Path.empty() && SameAddress(m.Path.back(), m.Orig)) return;
  m.Path.push_back(m.Orig);
}

void WriteAddressLines(std::string& out, std::string_view keyword, const AddressList& list, int16_t orig_zone,
                       int16_t dest_zone, int16_t dest_net) {
  bool is_path = keyword == kPathWrite;
  bool point_net = IsOwnPointNet(dest_net);
  LineWriter w{out, keyword, std::string(keyword)};
  bool own_written = false;
  const AddressList& own = g_settings.OwnAddresses;
  for (const NetAddress& e : list) {
    if (is_path) {
      if (point_net) {
        if (e.PointNet == dest_net) w.Put(dest_net, e.Point);
      } else if (e.Point == 0) {
        w.Put(e.Net, e.Node);
      }
      continue;
    }
    if (point_net) {
      if (e.Zone == dest_zone && e.PointNet == dest_net) w.Put(dest_net, e.Point);
      continue;
    }
    if (!own_written && !own.empty() && orig_zone != dest_zone && e.Zone == dest_zone &&
        e.Net > own.front().Net && e.Point == 0) {
      w.Put(own.front().Net, own.front().Node);
      own_written = true;
    }
    if (e.Zone == dest_zone && e.Point == 0) w.Put(e.Net, e.Node);
  }
  w.Finish();
}

}  // namespace tovak
