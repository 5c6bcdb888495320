// Control lines and SEEN-BY/PATH: the input is the text of a message (its
// first byte picks export mode and the netmail-directory layout, the rest is
// the text) in a buffer of exactly its size, so that any read or write past
// the text is reported. The AREA: line, the INTL/FMPT/TOPT lines, the origin
// line and the SEEN-BY and PATH lines are read and the text laid out again.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/control.h"
#include "formats/msgtext.h"
#include "formats/seenby.h"
#include "fuzz/fuzz_util.h"

using namespace tovak;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size - 1 > kMessageTextBufferSize) return 0;
  fuzz::ResetNode();
  const uint8_t flags = data[0];
  std::vector<uint8_t> text(data + 1, data + size);
  std::vector<uint8_t> spare(1);
  Message m;
  m.Text = text.empty() ? spare.data() : text.data();
  m.TextLength = static_cast<uint16_t>(text.size());
  m.Header.OrigNet = 250;
  m.Header.OrigNode = 5;
  m.Header.DestNet = 250;
  m.Header.DestNode = 100;
  fuzz::UntilRunEnd([&] {
    // The address lines read directly, wherever the text starts.
    AddressList seen_by, path;
    ReadAddressLines(m, kSeenByRead, 1, seen_by, 2);
    ReadAddressLines(m, kPathRead, 1, path, 2);
    for (size_t i = 1; i < seen_by.size(); ++i) FUZZ_CHECK(!SameAddress(seen_by[i - 1], seen_by[i]));

    TakeAreaLine(m);
    FUZZ_CHECK(m.AreaTag.size() <= 21);
    const AreaRecord* area = m.AreaTag.empty() ? nullptr : FindArea(m.AreaTag);
    DecodeAddresses(m, area);
    fuzz::ExerciseText(m, area, flags);
  });
  return 0;
}
