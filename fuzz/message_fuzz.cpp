// The stored-message reader: the input is a message file (190-byte header,
// text, zero) as another program leaves it in a message directory. The
// message read is laid out again, written back and read once more; the
// same bytes as a directory's 1.msg give the high-water mark.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "formats/message.h"
#include "formats/msgdir.h"
#include "fuzz/fuzz_util.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ResetNode();
  static const bool made = [] {
    std::filesystem::create_directories(fuzz::At("net"));
    std::filesystem::create_directories(fuzz::At("mark"));
    return true;
  }();
  (void)made;
  const std::string path = fuzz::At("net/2.msg");
  fuzz::WriteInput(path, data, size);
  fuzz::WriteInput(fuzz::At("mark/1.msg"), data, size);
  fuzz::UntilRunEnd([&] {
    FUZZ_CHECK(ReadHighWaterMark(fuzz::At("mark/")) >= 1);
    Message& m = g_formats.message;
    if (!ReadStoredMessage(path, m)) return;
    FUZZ_CHECK(m.TextLength <= kMessageTextBufferSize);
    if (m.TextLength > 0) FUZZ_CHECK(HeaderText(m.Header.DateTime).size() < 20);
    const AreaRecord* area = m.AreaTag.empty() ? nullptr : FindArea(m.AreaTag);
    const uint8_t flags = size > 0 ? data[size - 1] : 0;
    fuzz::ExerciseText(m, area, flags);
    const std::string again = fuzz::At("net/3.msg");
    RewriteStoredMessage(again, m, (flags & 2) != 0);
    FUZZ_CHECK(ReadStoredMessage(again, m));
    FUZZ_CHECK(m.TextLength <= kMessageTextBufferSize);
  });
  return 0;
}
