// The packet reader: the input is a whole packet file (header, packed
// messages, end word) as it arrives from another system. Every message read
// goes through the control-line parsers and the text layout as in a toss.
#include <cstddef>
#include <cstdint>

#include "formats/control.h"
#include "formats/message.h"
#include "formats/packet.h"
#include "fuzz/fuzz_util.h"
#include "platform/file.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetNode();
  const std::string path = fuzz::At("in.pkt");
  fuzz::WriteInput(path, data, size);
  fuzz::UntilRunEnd([&] {
    if (size >= kPacketHeaderSize) {
      PacketHeader header;
      ReadPacketHeader(data, header);
      uint8_t again[kPacketHeaderSize];
      EncodePacketHeader(header, again);
    }
    PacketReader reader;
    FUZZ_CHECK(platform::OpenFile(path, platform::Access::kRead, reader.File) == 0);
    StartPacketReader(reader, kPacketHeaderSize);
    Message& m = g_formats.message;
    uint32_t next = 0;
    uint8_t flags = 0;
    for (size_t count = 0; ReadPackedMessage(reader, m, next); ++count) {
      FUZZ_CHECK(count <= size);  // every message takes at least one byte
      FUZZ_CHECK(m.TextLength < kMessageTextBufferSize);
      FUZZ_CHECK(next <= size);
      const AreaRecord* area = CompleteReadMessage(m);
      fuzz::ExerciseText(m, area, flags++);
      fuzz::g_console.clear();
    }
  });
  return 0;
}
