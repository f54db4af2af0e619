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

// The bytes that bptree_stats counts for one node of this order: its record
// and what bptree_init asks for its arrays, 2k keys and 2k data values of 8
// bytes and 2k + 1 child pointers. Written out here rather than taken from the
// library, so that a miscount there shows as a difference.
constexpr int64_t expected_node_bytes(int order) {
  const auto k = static_cast<int64_t>(order);
  return static_cast<int64_t>(sizeof(BPTreeNode)) +
         4 * k * static_cast<int64_t>(sizeof(uint64_t)) +
         (2 * k + 1) * static_cast<int64_t>(sizeof(BPTreeNode *));
}

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_TEST_CONSTANTS_H_
