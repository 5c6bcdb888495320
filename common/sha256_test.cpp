// Tests of SHA-256 against the published test vectors, fed whole and in
// pieces of every size up to a block and a half.
#include "common/sha256.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tovak {
namespace {

// A buffer of 3 holds two hex digits and the terminating zero; snprintf writes lower case, as in
// the expected digests.
std::string Hex(const Sha256Digest& d) {
  std::string out;
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    out += two;
  }
  return out;
}

struct Vector {
  std::string input;
  const char* digest;
};

// The empty input tests padding alone; the 56-byte input pushes the 0x80 byte to offset 56 and so
// spills padding into a second block; the million-byte input runs through many blocks.
const Vector kVectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
     "mnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Sha256Test, PublishedVectors) {
  for (const Vector& v : kVectors) {
    // Only the first 20 characters label a failure, so the long input is never printed whole.
    SCOPED_TRACE(v.input.substr(0, 20));
    EXPECT_EQ(Hex(Sha256Of(v.input)), v.digest);
  }
}

TEST(Sha256Test, PiecesGiveTheSameDigest) {
  // The 112-byte input; piece sizes 1..96 put Update boundaries at every offset within a block,
  // and pieces of 65 or more cross a block boundary inside one call.
  const Vector& v = kVectors[3];
  for (size_t piece = 1; piece <= 96; ++piece) {
    SCOPED_TRACE(piece);
    Sha256 sha;
    for (size_t at = 0; at < v.input.size(); at += piece)
      sha.Update(std::string_view(v.input).substr(at, piece));
    EXPECT_EQ(Hex(sha.Finish()), v.digest);
  }
}

}  // namespace
}  // namespace tovak
