// Bad input: thousands of random and mutated packets and stored messages,
// with a fixed seed, through the packet reader, the stored-message reader,
// the control-line parsers and the text layout. Under AddressSanitizer any
// read past a buffer fails the test; every message read must also stay
// within the text buffer, and every call must end.
#include <gtest/gtest.h>

#include <random>

#include "formats/control.h"
#include "formats/message.h"
#include "formats/msgtext.h"
#include "formats/packet.h"
#include "formats/seenby.h"
#include "node/areas.h"
#include "node/settings.h"
#include "node/state.h"
#include "tests/support/format_testing.h"
#include "tests/support/test_util.h"

namespace tovak {
namespace {

using test::Addr;
using test::Bytes;
using test::ConsoleCapture;
using test::TempDir;

// Bytes that matter to the parsers, drawn more often than others.
constexpr uint8_t kInteresting[] = {0,   1,   10,  13,  0x8D, ' ', ':', '/', '.', '*', '0', '5', '9',
                                    'A', 'R', 'E', 'S', 'I',  'N', 'T', 'L', 'F', 'M', 'P', 'O', '-'};
// These are whole prefixes, addresses and line ends, so random texts often form the control lines
// that single random bytes would rarely spell.
const std::string kFragments[] = {"AREA:",
                                  "\x01INTL ",
                                  "\x01"
                                  "FMPT ",
                                  "\x01TOPT ",
                                  " * Origin: ",
                                  "SEEN-BY: ",
                                  "\x01PATH: ",
                                  "2:250/100",
                                  "104/10 ",
                                  "\r",
                                  "\r\n",
                                  "\x8D",
                                  "(1:2/3)",
                                  "area:x\r"};

// The own addresses include a point with point net 800 and a zone-1 address. Area X has downlinks
// in zones 2 and 1, so zone completion and SEEN-BY merging have data to use. TearDown clears the
// globals.
class FuzzTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
    g_node.settings.OwnAddresses = {Addr(2, 250, 100), Addr(2, 250, 100, 7, 800), Addr(1, 104, 10)};
    g_node.areas.Areas.resize(1);
    g_node.areas.Areas[0].AreaNumber = 1;
    g_node.areas.Areas[0].Tag = "X";
    g_node.areas.Areas[0].Downlinks = {Addr(2, 250, 5), Addr(1, 1, 1)};
  }
  void TearDown() override {
    g_node.settings = Settings{};
    g_node.areas = AreaTable{};
  }

  // Half the draws come from the byte table and the rest can be any byte.
  uint8_t RandomByte() {
    return rng_() % 2 ? kInteresting[rng_() % sizeof kInteresting] : static_cast<uint8_t>(rng_());
  }
  // The target length is drawn below max, and zero is possible. Because the size is checked only
  // before each append, a final fragment can run a few bytes past it.
  std::string RandomText(size_t max) {
    std::string s;
    size_t n = rng_() % max;
    while (s.size() < n) {
      if (rng_() % 3 == 0) {
        s += kFragments[rng_() % std::size(kFragments)];
      } else {
        s.push_back(static_cast<char>(RandomByte()));
      }
    }
    return s;
  }
  // Makes one to eight edits: overwrite, erase, insert or truncate. The loop stops once the buffer
  // is empty, since rng_() % b.size() needs a non-zero size.
  void Mutate(std::vector<uint8_t>& b) {
    int edits = 1 + static_cast<int>(rng_() % 8);
    for (int k = 0; k < edits && !b.empty(); ++k) {
      size_t at = rng_() % b.size();
      switch (rng_() % 4) {
        case 0:
          b[at] = RandomByte();
          break;
        case 1:
          b.erase(b.begin() + static_cast<std::ptrdiff_t>(at));
          break;
        case 2:
          b.insert(b.begin() + static_cast<std::ptrdiff_t>(at), RandomByte());
          break;
        case 3:
          b.resize(at);
          break;
      }
    }
  }

  // Runs a message through what tossing and export do with its text.
  void ExerciseText(Message& m) {
    // The work is done on a copy, so m stays as it was read. The split must never lengthen the
    // text. FindLineStart gets a start from 0 to TextLength + 1, which covers the end and one past
    // it.
    ASSERT_LE(m.TextLength, kMessageTextBufferSize);
    Message copy = m;
    SplitControlLines(copy, rng_() % 4 == 0);
    ASSERT_LE(copy.TextLength, m.TextLength);
    FindLineStart(copy, kSeenByRead, static_cast<uint16_t>(rng_() % (copy.TextLength + 2)));
    std::string out;
    AddressList collected;
    AddDownlinksToSeenBy(copy, g_node.areas.Areas[0].Downlinks, collected);
    AppendToPath(copy);
    AddressesForWriting(copy);
    AppendMessageText(copy, rng_() % 2 == 0, out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\0');
  }

  // A fixed seed makes every run draw the same sequence, so a failure repeats.
  std::mt19937 rng_{20261212};
  TempDir dir_;
};

// Every 50th round draws up to 3000 bytes, the others up to 300. The area pointer is passed only
// when the text's AREA: line named X.
TEST_F(FuzzTest, RandomTextsThroughTheControlLineParsers) {
  std::vector<uint8_t> buffer(kMessageTextBufferSize);
  for (int round = 0; round < 4000; ++round) {
    std::string text = RandomText(round % 50 == 0 ? 3000 : 300);
    // An exactly sized heap buffer: ASan reports any read past the text.
    std::vector<uint8_t> exact(text.begin(), text.end());
    Message m;
    // An empty vector's data() may be null, so an empty text points at the full-size buffer
    // instead.
    m.Text = exact.empty() ? buffer.data() : exact.data();
    m.TextLength = static_cast<uint16_t>(exact.size());
    TakeAreaLine(m);
    DecodeAddresses(m, m.AreaTag == "X" ? &g_node.areas.Areas[0] : nullptr);
    FindOriginLine(m);
    ExerciseText(m);
  }
}

// Up to three messages per packet, each followed by a text. Zero bytes in the text become 'z', so
// the only zero bytes inside a text are those that mutation inserts.
TEST_F(FuzzTest, MutatedPackets) {
  ConsoleCapture quiet;
  // The reader's own buffer is a heap block of the exact size: ASan reports
  // any read past it.
  for (int round = 0; round < 1500; ++round) {
    Bytes b;
    b.F("header", kPacketHeaderSize);
    int messages = static_cast<int>(rng_() % 4);
    for (int k = 0; k < messages; ++k) {
      b.W(2).W(static_cast<uint16_t>(rng_())).W(100).W(static_cast<uint16_t>(rng_())).W(250);
      b.W(static_cast<uint16_t>(rng_())).W(0);
      b.Z(RandomText(30)).Z(RandomText(50)).Z(RandomText(50)).Z(RandomText(90));
      std::string text = RandomText(round % 100 == 0 ? 20000 : 800);
      for (char& c : text) {
        if (c == 0) c = 'z';
      }
      b.Z(text);
    }
    if (rng_() % 2) b.W(0);
    Mutate(b.b);
    // A mutation can cut the file short, so it is padded with zeros to a whole header before the
    // reader starts.
    if (b.b.size() < kPacketHeaderSize) b.b.resize(kPacketHeaderSize, 0);
    test::WriteBytes(dir_ / "f.pkt", b.b);

    PacketReader r;
    ASSERT_EQ(platform::OpenFile(dir_ / "f.pkt", platform::Access::kRead, r.File), 0);
    StartPacketReader(r, kPacketHeaderSize);
    Message m;
    uint32_t next = 0;
    int read = 0;
    while (ReadPackedMessage(r, m, next)) {
      // The count bound turns a reader that never stops into a failure, and the offset check keeps
      // next within the file.
      ASSERT_LT(++read, 10000);
      ASSERT_LE(next, b.b.size());
      ASSERT_LT(m.TextLength, kMessageTextBufferSize);
      TakeAreaLine(m);
      DecodeAddresses(m, nullptr);
      ExerciseText(m);
    }
    // Clearing the captured console text keeps it from growing across 1500 rounds.
    quiet.text.clear();
  }
}

TEST_F(FuzzTest, MutatedStoredMessages) {
  ConsoleCapture quiet;
  std::vector<uint8_t> buffer(kMessageTextBufferSize);
  for (int round = 0; round < 1500; ++round) {
    Bytes b;
    b.F(RandomText(40), 36).F(RandomText(40), 36).F(RandomText(80), 72).F(RandomText(25), 20);
    for (int k = 0; k < 13; ++k) b.W(static_cast<uint16_t>(rng_()));
    b.S(RandomText(round % 100 == 0 ? 17000 : 1000));
    Mutate(b.b);
    test::WriteBytes(dir_ / "3.msg", b.b);
    Message m;
    // ReadStoredMessage reads up to kMessageTextBufferSize bytes into m.Text, so Text must point
    // at a buffer of that size.
    m.Text = buffer.data();
    if (ReadStoredMessage(dir_ / "3.msg", m)) {
      ASSERT_LE(m.TextLength, kMessageTextBufferSize);
      // A date that was normalised ends with a zero inside its field.
      if (m.TextLength > 0) {
        EXPECT_LT(HeaderText(m.Header.DateTime).size(), 20u);
      }
      ExerciseText(m);
      // A rewrite with either netmail_dir value must lay out whatever was read without failing.
      RewriteStoredMessage(dir_ / "4.msg", m, rng_() % 2 == 0);
    }
    quiet.text.clear();
  }
}

}  // namespace
}  // namespace tovak
