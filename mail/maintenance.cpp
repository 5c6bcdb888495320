// Signature maintenance and the traffic report; see maintenance.h. Owns no
// globals.
#include "mail/maintenance.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "common/run_end.h"
#include "common/text.h"
#include "common/textfile.h"
#include "mail/signature.h"
#include "mail/state.h"
#include "node/areas.h"
#include "node/crash.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/errors.h"
#include "platform/file.h"
#include "sigstore/store.h"

namespace tovak {

namespace {

int32_t Today() { return TodayNumber(); }

bool HasPrefix(const std::string& key, const std::string& prefix) {
  return key.size() >= prefix.size() && key.compare(0, prefix.size(), prefix) == 0;
}

// A day count of a RETAIN line: false (and a level-2 line) for a negative
// one, which would empty the area; above 32767 it keeps that many days.
bool RetentionDays(const std::string& word, const std::string& line, int16_t& days) {
  const int32_t n = TextToLong(word);
  if (n < 0) {
    Log(2, "Negative day count ignored: " + Trim(line));
    return false;
  }
  days = static_cast<int16_t>(std::min(n, kMaxRetentionDays));  // within 0..32767
  return true;
}

void ApplyRetainLine(std::string& line, Retention& retention) {
  const size_t comment = line.find(';');
  if (comment != std::string::npos) line.erase(comment);
  if (Trim(line).empty() || WordCount(line) < 2) return;
  if (UpperCase(WordAt(line, 1)) != "RETAIN") return;
  const std::string second = WordAt(line, 2);
  if (IsNumber(second)) {
    int16_t days = 0;
    if (RetentionDays(second, line, days)) retention.Default = days;
    return;
  }
  const std::string tag = UpperCase(second);
  const std::vector<AreaRecord>& areas = g_node.areas.Areas;
  for (size_t i = 0; i < areas.size(); ++i) {
    if (areas[i].Tag != tag) continue;
    const std::string third = WordAt(line, 3);
    int16_t days = retention.Default;
    if (IsNumber(third) && !RetentionDays(third, line, days)) return;
    retention.Days[i] = days;
    retention.Marked[i] = true;
    return;
  }
}

// Right-aligns text in width columns; a longer text stays whole.
std::string Right(std::string_view text, size_t width) {
  std::string out;
  if (text.size() < width) out.assign(width - text.size(), ' ');
  out += text;
  return out;
}

// count / days with two decimal places, rounded half up, right-aligned in
// 15 columns. A divisor of 0 (a retention of 0 days) counts as 1.
std::string PerDay(int64_t count, int64_t days) {
  if (days <= 0) days = 1;
  const int64_t hundredths = (count * 200 + days) / (2 * days);
  char buffer[48];
  std::snprintf(buffer, sizeof(buffer), "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return Right(buffer, 15);
}

std::string ReportRow(std::string_view tag, int64_t count, int64_t days) {
  return Right(tag, 25) + Right(std::to_string(count), 10) + Right(std::to_string(days), 12) +
         PerDay(count, days);
}

// Signatures of the area with this prefix.
int32_t CountSignatures(const std::string& prefix) {
  int32_t count = 0;
  int32_t data = 0;
  std::string key = prefix;
  bool ok = StoreSearch(g_mail.store, data, key);
  while (ok && HasPrefix(key, prefix)) {
    ++count;
    ok = StoreNext(g_mail.store, data, key);
  }
  return count;
}

void WriteReport(const std::vector<std::string>& lines) {
  const std::string& name = g_node.settings.ReportFile;
  if (name.empty()) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    ConsoleWrite(text);
    return;
  }
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  platform::File file;
  int rc = platform::OpenAppend(name, file);
  if (rc == platform::kDosFileNotFound) rc = platform::CreateFile(name, file);
  CheckDos(rc, TK_AT);
  CheckDos(platform::WriteFile(file, text.data(), text.size()), TK_AT);
  CheckDos(platform::CloseFile(file), TK_AT);
}

}  // namespace

Retention ReadRetention() {
  WriteAreaListFile();
  Retention retention;
  retention.Days.assign(g_node.areas.Areas.size(), kDefaultRetentionDays);
  retention.Marked.assign(g_node.areas.Areas.size(), false);
  const int error = ReadTextLines(g_node.settings.ControlFile, [&retention](std::string& line, bool) {
    ApplyRetainLine(line, retention);
  });
  if (error != 0) Fatal(2, "Can Not find " + g_node.settings.ControlFile + "!");
  return retention;
}

std::string AreaPrefix(std::string_view tag) {
  const uint16_t crc = FieldChecksum(tag);
  std::string prefix(2, '\0');
  prefix[0] = static_cast<char>(crc >> 8);
  prefix[1] = static_cast<char>(crc & 0xFFu);
  return prefix;
}

std::string RetainArea(std::string_view tag, int16_t days, int32_t* ahead) {
  Log(5, "Retaining " + std::string(tag) + " signatures " + IntToText(days) + " days");
  const int32_t cutoff = Today() - days;
  const std::string prefix = AreaPrefix(tag);
  // The search starts at the bare prefix, which is below every key that
  // begins with it (a signature whose other eight bytes are all zero too).
  int32_t data = 0;
  std::string key = prefix;
  bool ok = StoreSearch(g_mail.store, data, key);
  while (ok && HasPrefix(key, prefix)) {
    const int32_t today = Today();
    if (data > today + 1) {
      // Seen while the clock ran ahead: the message is as recent as any,
      // so the signature is kept as seen today and ages from now on.
      int32_t old_data = 0;
      StoreDelete(g_mail.store, old_data, key);
      StoreAdd(g_mail.store, today, key);
      if (ahead != nullptr) ++*ahead;
      ok = StoreSearch(g_mail.store, data, key);  // the signature again
      if (ok) ok = StoreNext(g_mail.store, data, key);
    } else if (data < cutoff) {
      int32_t old_data = 0;
      StoreDelete(g_mail.store, old_data, key);
      ok = StoreSearch(g_mail.store, data, key);  // the next signature
    } else {
      ok = StoreNext(g_mail.store, data, key);
    }
  }
  return prefix;
}

void CleanSignatures() {
  Log(5, "Cleaning Signatures");
  const Retention retention = ReadRetention();
  std::array<bool, 65536> live{};
  const std::vector<AreaRecord>& areas = g_node.areas.Areas;
  int32_t ahead = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    const std::string prefix = RetainArea(areas[i].Tag, retention.DaysFor(i), &ahead);
    live[static_cast<uint8_t>(prefix[0]) * 256u + static_cast<uint8_t>(prefix[1])] = true;
    CheckBreak();
  }
  if (ahead > 0) {
    Log(2,
        "The clock was ahead: " + LongToText(ahead) + " signatures dated after tomorrow kept as seen today");
  }
  Log(5, "Checking for deleted areas");
  StoreRewind(g_mail.store);
  int32_t data = 0;
  std::string key;
  bool ok = StoreNext(g_mail.store, data, key);
  while (ok) {
    const bool whole = key.size() >= 2;
    const std::string prefix = key.substr(0, 2);
    if (whole && live[static_cast<uint8_t>(prefix[0]) * 256u + static_cast<uint8_t>(prefix[1])]) {
      // Skip the rest of the area: the first key above every key it can have.
      key = prefix + std::string(10, '\xFF');
      ok = StoreSearch(g_mail.store, data, key);
      while (ok && HasPrefix(key, prefix)) ok = StoreNext(g_mail.store, data, key);
    } else {
      int32_t old_data = 0;
      StoreDelete(g_mail.store, old_data, key);
      ok = StoreSearch(g_mail.store, data, key);
    }
  }
}

void TrafficReport() {
  Log(5, "Generating Traffic Report");
  const Retention retention = ReadRetention();
  std::vector<std::string> lines;
  lines.emplace_back("");
  lines.push_back("Echo Mail traffic report for " + ReportDateTime());
  lines.emplace_back("");
  lines.push_back(std::string(21, ' ') + "Area   Signatures    Retention    Message/Day");
  const std::vector<AreaRecord>& areas = g_node.areas.Areas;
  std::vector<bool> without(areas.size(), false);
  int32_t total = 0, areas_with = 0, retention_sum = 0;
  for (size_t i = 0; i < areas.size(); ++i) {
    const int32_t count = CountSignatures(AreaPrefix(areas[i].Tag));
    total += count;
    if (count > 0) {
      ++areas_with;
      const int16_t days = retention.DaysFor(i);
      retention_sum += days;
      lines.push_back(ReportRow(areas[i].Tag, count, days));
    } else {
      without[i] = true;
    }
  }
  lines.emplace_back(25, '-');
  const int32_t average = areas_with > 0 ? retention_sum / areas_with : 0;
  lines.push_back(ReportRow("GRAND TOTALS", total, average));
  lines.emplace_back(25, '=');
  for (size_t i = 0; i < areas.size(); ++i) {
    if (without[i]) lines.push_back(Right(areas[i].Tag, 25) + "    No Message Signatures On File.");
  }
  lines.emplace_back("Run Complete");
  WriteReport(lines);
}

}  // namespace tovak
