// Test helper: reads a signature store file straight from its bytes, with
// its own decoding (independent of sigstore/store.cpp), and checks the tree
// and free-chain invariants: keys ascending in key order across the whole
// tree, 25..50 items in every page but the root (1..50), all leaves at one
// depth, every record either reachable from the root or on the free chain
// exactly once, FreeCount equal to the chain's length. Gives the entries in
// order and the item counts of every level from left to right.
#pragma once

#include <cstdint>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tovak::test {

struct CheckedStore {
  bool ok = true;
  std::string error;
  int32_t FreeHead = 0, FreeCount = 0, RootPage = 0;
  int RecordLength = 0;
  int64_t records = 0;
  int depth = 0;
  std::vector<std::pair<std::string, int32_t>> entries;
  std::vector<std::vector<int>> level_counts;  // [level][page left to right]
};

inline int32_t LeI32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<int32_t>(static_cast<uint32_t>(b[at]) | static_cast<uint32_t>(b[at + 1]) << 8 |
                              static_cast<uint32_t>(b[at + 2]) << 16 |
                              static_cast<uint32_t>(b[at + 3]) << 24);
}

class StoreChecker {
 public:
  explicit StoreChecker(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::streamsize size = in ? static_cast<std::streamsize>(in.tellg()) : 0;
    bytes_.resize(static_cast<size_t>(size));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes_.data()), size);
  }

  CheckedStore Run() {
    if (bytes_.size() < 14) return Fail("file shorter than a header");
    out_.FreeHead = LeI32(bytes_, 0);
    out_.FreeCount = LeI32(bytes_, 4);
    out_.RootPage = LeI32(bytes_, 8);
    out_.RecordLength = bytes_[12] | bytes_[13] << 8;
    if (out_.RecordLength != kR) return Fail("record length " + std::to_string(out_.RecordLength));
    if (bytes_.size() % kR != 0) return Fail("file size not a multiple of the record length");
    out_.records = static_cast<int64_t>(bytes_.size() / kR);
    used_.assign(static_cast<size_t>(out_.records), 0);
    used_[0] = 1;
    if (out_.RootPage != 0) {
      leaf_depth_ = -1;
      Walk(out_.RootPage, 1);
      if (!out_.ok) return out_;
      out_.depth = leaf_depth_;
    }
    int64_t chain = 0;
    for (int32_t n = out_.FreeHead; n != -1; n = LeI32(bytes_, static_cast<size_t>(n) * kR)) {
      if (n < 1 || n >= out_.records) return Fail("free chain leaves the file at " + std::to_string(n));
      if (used_[n]) return Fail("record " + std::to_string(n) + " both in use and on the free chain");
      used_[n] = 2;
      ++chain;
    }
    if (chain != out_.FreeCount)
      return Fail("FreeCount " + std::to_string(out_.FreeCount) + " but chain " + std::to_string(chain));
    for (int64_t n = 1; n < out_.records; ++n) {
      if (!used_[n]) return Fail("record " + std::to_string(n) + " neither in the tree nor free");
    }
    return out_;
  }

 private:
  static constexpr size_t kR = 1055;

  CheckedStore Fail(const std::string& why) {
    if (out_.ok) {
      out_.ok = false;
      out_.error = why;
    }
    return out_;
  }

  // In-order walk: the entries come out in the tree's order, which must be
  // strictly ascending.
  void Walk(int32_t n, int level) {
    if (!out_.ok) return;
    if (n < 1 || n >= out_.records)
      return (void)Fail("page number " + std::to_string(n) + " outside the file");
    if (used_[n]) return (void)Fail("page " + std::to_string(n) + " reached twice");
    used_[n] = 1;
    const size_t base = static_cast<size_t>(n) * kR;
    const int count = bytes_[base];
    const bool root = level == 1;
    if (count < (root ? 1 : 25) || count > 50) {
      return (void)Fail("page " + std::to_string(n) + " holds " + std::to_string(count) + " items");
    }
    if (static_cast<int>(out_.level_counts.size()) < level)
      out_.level_counts.resize(static_cast<size_t>(level));
    out_.level_counts[static_cast<size_t>(level - 1)].push_back(count);
    const int32_t left = LeI32(bytes_, base + 1);
    const bool leaf = left == 0;
    if (leaf) {
      if (leaf_depth_ == -1) leaf_depth_ = level;
      if (leaf_depth_ != level) {
        return (void)Fail("leaves at depths " + std::to_string(leaf_depth_) + " and " +
                          std::to_string(level));
      }
    } else {
      Walk(left, level + 1);
    }
    for (int i = 1; i <= count && out_.ok; ++i) {
      const size_t item = base + 5 + 21 * static_cast<size_t>(i - 1);
      const int32_t data = LeI32(bytes_, item);
      const int32_t right = LeI32(bytes_, item + 4);
      const int len = bytes_[item + 8];
      if (len > 12) return (void)Fail("key length above 12");
      std::string key(reinterpret_cast<const char*>(&bytes_[item + 9]), static_cast<size_t>(len));
      if (!out_.entries.empty() && !(out_.entries.back().first < key)) {
        return (void)Fail("keys out of order at page " + std::to_string(n));
      }
      if (leaf != (right == 0))
        return (void)Fail("leaf and inner children mixed in page " + std::to_string(n));
      out_.entries.emplace_back(std::move(key), data);
      if (!leaf) Walk(right, level + 1);
    }
  }

  std::vector<uint8_t> bytes_;
  std::vector<uint8_t> used_;
  int leaf_depth_ = -1;
  CheckedStore out_;
};

inline CheckedStore CheckStoreFile(const std::string& path) { return StoreChecker(path).Run(); }

}  // namespace tovak::test
