// Throughput of the mail formats: reading a packet of 20,000 echomail
// messages through the packet reader (with the control-line steps that
// follow every read), and writing 20,000 stored messages into an area
// directory (and 1,000, to show how the cost per message grows with the
// directory). Reports messages per second as items_per_second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgdir.h"
#include "formats/packet.h"
#include "node/areas.h"
#include "node/log.h"
#include "node/settings.h"
#include "node/state.h"
#include "platform/file.h"

namespace {

using namespace tovak;

// The message count of the read benchmark's packet, checked after every read pass, and the larger
// write batch.
constexpr int kMessages = 20000;

// Low byte first: 0x0102 appends 02, then 01.
void PutWord(std::string& b, uint16_t w) {
  b.push_back(static_cast<char>(w & 0xFF));
  b.push_back(static_cast<char>(w >> 8));
}

// Lines end in carriage returns; k goes into the MSGID line so that each message of a packet
// differs.
std::string MessageText(int k) {
  std::string text = "AREA:BENCH.ECHO\r\x01MSGID: 2:250/1 " + std::to_string(k) + "\r";
  for (int line = 0; line < 12; ++line) {
    text += "Line " + std::to_string(line) + " of a message of ordinary size, as echomail goes.\r";
  }
  text += " * Origin: A bench node (2:250/1)\r";
  text += "SEEN-BY: 104/10 250/1 5 6 7 8 9 10 300/1 2 3\r\x01PATH: 250/1\r";
  return text;
}

// Layout: kPacketHeaderSize zero bytes, then per message seven 16-bit words, four NUL-terminated
// header strings, the text and a NUL; a zero word follows the last message.
std::string BuildPacket() {
  std::string b(kPacketHeaderSize, '\0');
  for (int k = 0; k < kMessages; ++k) {
    PutWord(b, 2);
    PutWord(b, 1);
    PutWord(b, 100);
    PutWord(b, 250);
    PutWord(b, 250);
    PutWord(b, 0);
    PutWord(b, 0);
    // The NULs are appended as chars, since a string literal would end at its first NUL.
    b += std::string("12 Dec 26 16:50:20") + '\0' + "All" + '\0' + "Someone" + '\0' + "Subject" + '\0';
    b += MessageText(k);
    b.push_back('\0');
  }
  PutWord(b, 0);
  return b;
}

// Gives each benchmark its own temporary directory, removed with its contents on destruction. It
// also resets the global settings to defaults with the own address 2:250/100 and both log levels
// at -1.
struct Sandbox {
  std::filesystem::path dir;
  Sandbox() {
    dir = std::filesystem::temp_directory_path() /
          ("formats_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    g_node.settings = Settings{};
    NetAddress own;
    own.Zone = 2;
    own.Net = 250;
    own.Node = 100;
    g_node.settings.OwnAddresses = {own};
    g_node.settings.ConsoleLevel = -1;
    g_node.settings.LogFileLevel = -1;
  }
  ~Sandbox() { std::filesystem::remove_all(dir); }
};

void BM_ReadPacket(benchmark::State& state) {
  Sandbox box;
  std::string path = (box.dir / "bench.pkt").string();
  {
    // Written once before the loop, so the timing covers only opening and reading.
    std::string bytes = BuildPacket();
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  for (auto _ : state) {
    PacketReader r;
    if (platform::OpenFile(path, platform::Access::kRead, r.File) != 0) state.SkipWithError("open");
    StartPacketReader(r, kPacketHeaderSize);
    uint32_t next = 0;
    int count = 0;
    while (ReadPackedMessage(r, g_formats.message, next)) {
      // Every message read also goes through the completion and control-line steps.
      CompleteReadMessage(g_formats.message);
      SplitControlLines(g_formats.message, false);
      ++count;
    }
    if (count != kMessages) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(count);
  }
  // With this, items_per_second reads as messages per second.
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_ReadPacket)->Unit(benchmark::kMillisecond);

void BM_WriteStoredMessages(benchmark::State& state) {
  Sandbox box;
  std::string text = MessageText(1);
  Message m;
  // Points into text's buffer, so text must outlive m and stay unchanged.
  m.Text = reinterpret_cast<uint8_t*>(text.data());
  m.TextLength = static_cast<uint16_t>(text.size());
  TakeAreaLine(m);
  DecodeAddresses(m, nullptr);
  SplitControlLines(m, false);
  SetHeaderText(m.Header.DateTime, "12 Dec 26 16:50:20");
  SetHeaderText(m.Header.FromUserName, "Someone");
  SetHeaderText(m.Header.ToUserName, "All");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A fresh directory per iteration, so each batch starts empty; making and removing it stay
    // untimed.
    std::filesystem::path area = box.dir / ("area" + std::to_string(round++));
    std::filesystem::create_directories(area);
    MessageDir dir{area.string() + "/", 0};
    state.ResumeTiming();
    // All messages of a batch go into one directory, which grows as they are stored.
    for (int64_t k = 0; k < state.range(0); ++k) StoreMessage(m, dir, "");
    state.PauseTiming();
    std::filesystem::remove_all(area);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
// 20,000 into one directory, and 1,000 for the cost per message while the
// directory is still small (each new name is looked up case-insensitively
// among the names already there).
BENCHMARK(BM_WriteStoredMessages)->Arg(1000)->Arg(kMessages)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
