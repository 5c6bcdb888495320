// SEEN-BY and PATH address sets; see seenby.h.
#include "formats/seenby.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "common/text.h"
#include "formats/msgtext.h"
#include "node/mapping.h"
#include "node/settings.h"
#include "node/state.h"

namespace tovak {

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Position after the token at i: up to a LF, CR, blank or soft CR.
size_t TokenEnd(const Message& m, size_t i) {
  while (i <= m.TextLength && m.Text[i - 1] != ' ' && !IsLineEndAt(m, i)) ++i;
  return i;
}

// The end of the token at i when it holds only digits and "/" (the common
// token, which then ends at a blank, a line end or the end of the text);
// 0 for any other token.
size_t PlainTokenEnd(const Message& m, size_t i) {
  size_t j = i;
  while (j <= m.TextLength && (IsDigit(m.Text[j - 1]) || m.Text[j - 1] == '/')) ++j;
  if (j <= m.TextLength && m.Text[j - 1] != ' ' && !IsLineEndAt(m, j)) return 0;
  return j;
}

bool KeywordAt(const Message& m, size_t i, std::string_view keyword) {
  if (i < 1 || i + keyword.size() - 1 > m.TextLength) return false;
  return std::string_view(reinterpret_cast<const char*>(m.Text) + i - 1, keyword.size()) == keyword;
}

// Writes n in decimal at p: at most kNumberChars characters ("-32768").
// Gives the end. Two digits at a time from a table of pairs.
constexpr size_t kNumberChars = 6;
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline void PutPair(char* p, uint32_t pair) { std::memcpy(p, kPairs + 2 * pair, 2); }
[[gnu::always_inline]] inline char* PutNumber(char* p, int16_t n) {
  uint32_t v = static_cast<uint32_t>(n);
  if (n < 0) {
    *p++ = '-';
    v = static_cast<uint32_t>(-static_cast<int32_t>(n));
  }
  if (v < 100) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    PutPair(p, v);
    return p + 2;
  }
  if (v < 10000) {
    const uint32_t high = v / 100;
    if (high < 10) {
      *p = static_cast<char>('0' + high);
      PutPair(p + 1, v % 100);
      return p + 3;
    }
    PutPair(p, high);
    PutPair(p + 2, v % 100);
    return p + 4;
  }
  *p = static_cast<char>('0' + v / 10000);
  v %= 10000;
  PutPair(p + 1, v / 100);
  PutPair(p + 3, v % 100);
  return p + 5;
}

// Writes keyword lines into out, each line formed in a buffer of its own
// and appended whole. An item is formed in place at the line's end and
// moved to a new line only when it does not fit.
struct LineWriter {
  std::string& out;
  size_t keyword_size;
  char line[kMaxAddressLine + 1 + kNumberChars + 1 + kNumberChars];
  size_t used;
  int16_t last_net = 0;

  LineWriter(std::string& text, std::string_view word)
      : out(text), keyword_size(word.size()), used(word.size()) {
    std::memcpy(line, word.data(), word.size());
  }

  // Adds " net/node", or " node" after an entry of the same net, starting a
  // new line (with " net/node") when the item would make the line too long.
  [[gnu::always_inline]] void Put(int16_t net, int16_t node) {
    char* const at = line + used;
    const bool same_net = net == last_net;
    last_net = net;
    if (same_net) {
      at[0] = ' ';
      const size_t size = static_cast<size_t>(PutNumber(at + 1, node) - at);
      if (used + size <= kMaxAddressLine) {
        used += size;
        return;
      }
    }
    at[0] = ' ';
    char* end = PutNumber(at + 1, net);
    *end++ = '/';
    end = PutNumber(end, node);
    const size_t size = static_cast<size_t>(end - at);
    // A " node" that did not fit, or a " net/node" too long for this line.
    if (same_net || used + size > kMaxAddressLine) {
      const char first = at[0];
      at[0] = '\r';
      out.append(line, used + 1);
      at[0] = first;
      std::memmove(line + keyword_size, at, size);
      used = keyword_size;
    }
    used += size;
  }
  // Ends the last line; a line that got no entry is not written.
  void Finish() {
    if (used > keyword_size) {
      line[used] = '\r';
      out.append(line, used + 1);
    }
  }
};

// Low 16 bits of a number, read as a signed one (as TextToInt keeps them).
int16_t Low16(uint32_t value) { return static_cast<int16_t>(static_cast<uint16_t>(value & 0xFFFFu)); }

// The common token: digits with at most one "/" that is neither its first
// nor its last character, no number longer than nine digits. Read as
// ParseNetNode and TextToInt read it (has_net: a "net/node" token); false
// for any other token, which is then read by them.
bool ReadPlainToken(std::string_view token, bool& has_net, int16_t& net, int16_t& node) {
  uint32_t value[2] = {0, 0};
  size_t part = 0;
  size_t digits = 0;
  for (char c : token) {
    if (c >= '0' && c <= '9') {
      if (++digits > 9) return false;
      value[part] = value[part] * 10 + static_cast<uint32_t>(c - '0');
    } else if (c == '/' && part == 0 && digits > 0) {
      part = 1;
      digits = 0;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  has_net = part == 1;
  net = has_net ? Low16(value[0]) : 0;
  node = Low16(value[part]);
  return true;
}

// The common token read in one pass: digits with at most one "/" that is
// neither its first nor its last character, no number longer than nine
// digits, ended by a blank, a line end or the end of the text. False for
// any other token (read then by PlainTokenEnd, ReadPlainToken and the
// general readers); end is the position after the token.
bool ScanPlainToken(const Message& m, size_t i, size_t& end, bool& has_net, int16_t& net, int16_t& node) {
  const uint8_t* const text = m.Text;
  const uint8_t* const text_end = text + m.TextLength;
  const uint8_t* p = text + i - 1;
  // A run of digits: its value (any number of digits; more than nine read
  // nothing).
  auto number = [&](uint32_t& value) {
    const uint8_t* const first = p;
    value = 0;
    while (p < text_end && static_cast<uint8_t>(*p - '0') < 10) {
      value = value * 10 + static_cast<uint32_t>(*p - '0');
      ++p;
    }
    const size_t digits = static_cast<size_t>(p - first);
    return digits > 0 && digits <= 9;
  };
  uint32_t value[2] = {0, 0};
  if (!number(value[0])) return false;
  has_net = p < text_end && *p == '/';
  if (has_net) {
    ++p;
    if (!number(value[1])) return false;
  }
  if (p < text_end) {
    const uint8_t c = *p;
    const size_t at = static_cast<size_t>(p - text) + 1;
    if (c != ' ' && c != kCr && c != kLf && !(c == kSoftCr && IsSoftCrAt(m, at))) return false;
  }
  end = static_cast<size_t>(p - text) + 1;
  net = has_net ? Low16(value[0]) : 0;
  node = Low16(value[has_net ? 1 : 0]);
  return true;
}

}  // namespace

void ReadAddressLines(const Message& m, std::string_view keyword, uint16_t start, AddressList& list,
                      int16_t zone) {
  if (start == 0) return;
  bool is_path = keyword == kPathRead;
  size_t len = m.TextLength;
  int16_t last_net = 0;
  size_t i = start;
  const bool mapped = !g_node.settings.MapTable.empty();
  while (i <= len) {
    uint8_t c = m.Text[i - 1];
    if (c == ' ') {  // between tokens
      ++i;
      continue;
    }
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
    size_t end = 0;
    int16_t net = 0;
    int16_t node = 0;
    bool has_net = false;
    std::string_view token;
    const bool scanned = ScanPlainToken(m, i, end, has_net, net, node);
    if (scanned) {
      // Read as ReadPlainToken reads it.
    } else if ((end = PlainTokenEnd(m, i)) != 0) {
      token = std::string_view(reinterpret_cast<const char*>(m.Text) + i - 1, end - i);
    } else {
      end = TokenEnd(m, i);
      token = std::string_view(reinterpret_cast<const char*>(m.Text) + i - 1, end - i);
    }
    if (scanned || ReadPlainToken(token, has_net, net, node)) {
      // A bare node, or a "net/node" whose net reads 0, takes the net
      // before it; the latter's node then reads 0 (as TextToInt reads the
      // whole token).
      if (net == 0) {
        net = last_net;
        if (has_net) node = 0;
      } else {
        last_net = net;
      }
    } else {
      ParseNetNode(token, net, node);
      if (net == 0) {
        net = last_net;
        node = TextToInt(token);
      } else {
        last_net = net;
      }
    }
    NetAddress address;
    address.Zone = zone;
    address.Net = net;
    address.Node = node;
    // An empty table maps nothing (PointNet stays 0).
    if (mapped) MapAddress(address);
    // Lines are mostly in order: an address after the last one is
    // appended here, as SeenByInsert would.
    if (is_path || list.empty() || AddressAfter(address, list.back())) {
      list.push_back(address);
    } else {
      SeenByInsert(address, list);
    }
    i = end;
  }
}

bool SeenByInsert(const NetAddress& address, AddressList& seen_by, AddressList* collection) {
  // Lines are mostly written in order: an address after the last one goes
  // at the end without a search.
  if (seen_by.empty() || AddressAfter(address, seen_by.back())) {
    seen_by.push_back(address);
    if (collection != nullptr) collection->push_back(address);
    return true;
  }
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
  LineWriter w(out, keyword);
  const AddressList& own = g_node.settings.OwnAddresses;
  if (!point_net && (is_path || own.empty() || orig_zone == dest_zone)) {
    // The common case, without the point-net forms or an own address put
    // in: the entries of no point (and, for SEEN-BY, of dest_zone).
    for (const NetAddress& e : list) {
      if (e.Point == 0 && (is_path || e.Zone == dest_zone)) w.Put(e.Net, e.Node);
    }
    w.Finish();
    return;
  }
  bool own_written = false;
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
