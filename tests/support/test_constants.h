// Values that the tests, the fuzz targets and the soak share. Header-only and
// free of any test framework, so that every one of them can include it.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_TEST_CONSTANTS_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_TEST_CONSTANTS_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <limits>

// The top bit, 2^63: keys from it up sort above every key without it under
// unsigned order, and print as negative numbers ("%ld").
inline constexpr uint64_t kTopBit = uint64_t{1} << 63;

// The largest key, 2^64 - 1 (every bit set): it sorts last and prints as -1.
inline constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The bytes that bptree_stats counts for one node of this order: its record,
// 2k keys of 8 bytes, and one room that a leaf's 2k data values of 8 bytes and
// an inner node's 2k + 1 child pointers share, as large as the larger of the
// two. Written out here rather than taken from the library, so that a
// miscount there shows as a difference.
constexpr int64_t expected_node_bytes(int order) {
  const auto k = static_cast<int64_t>(order);
  const int64_t data = 2 * k * static_cast<int64_t>(sizeof(uint64_t));
  const int64_t children =
      (2 * k + 1) * static_cast<int64_t>(sizeof(BPTreeNode *));
  return static_cast<int64_t>(sizeof(BPTreeNode)) +
         2 * k * static_cast<int64_t>(sizeof(uint64_t)) +
         (data > children ? data : children);
}

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_TEST_CONSTANTS_H_
