// SHA-256 of a byte stream, fed piece by piece. The message signatures of
// the duplicate test are cut from it, and they stay in the signature store
// for as long as its retention keeps them: the digest must never change
// (the test vectors in sha256_test.cpp hold it). Owns no globals.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tovak {

constexpr size_t kSha256Size = 32;
using Sha256Digest = std::array<uint8_t, kSha256Size>;

class Sha256 {
 public:
  Sha256();
  // Adds n bytes to the stream.
  void Update(const uint8_t* bytes, size_t n);
  void Update(std::string_view bytes);
  void Update(uint8_t byte) { Update(&byte, 1); }
  // The digest of everything added; the object is spent (Update and
  // Finish may not be called again).
  Sha256Digest Finish();

 private:
  void Compress(const uint8_t* block);
  std::array<uint32_t, 8> state_;
  std::array<uint8_t, 64> block_{};
  size_t filled_ = 0;
  uint64_t total_ = 0;  // bytes added
};

// The digest of one piece of bytes.
Sha256Digest Sha256Of(std::string_view bytes);

}  // namespace tovak
