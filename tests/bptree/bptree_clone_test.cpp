// bptree_clone: an exact copy of a tree's shape and contents that shares
// nothing with it, at the smallest orders and at the recommended one.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bptree_check.h"
#include "memory_stream.h"

namespace {

// The outline of bptree_fprint, which shows every node's keys in pre-order,
// indented by depth: equal outlines are equal shapes.
std::string outline_of(const BPTreeNode *root) {
  return written_to_stream([&](FILE *out) { bptree_fprint(out, root, 0); });
}

// Trees at each order: empty, one leaf, and several levels made by random
// insertions and deletions, so that nodes are at every fill.
TEST(BPTreeClone, CopiesShapeAndContentsExactly) {
  for (int order : {1, 2, 64}) {
    for (int count : {0, 1, 2 * order, 5000}) {
      SCOPED_TRACE("order " + std::to_string(order) + ", " +
                   std::to_string(count) + " keys");
      BPTreeNode *tree = bptree_init(order);
      std::mt19937_64 random(static_cast<uint64_t>(order * 7919 + count));
      std::vector<uint64_t> keys;
      for (int i = 0; i < count; ++i) {
        keys.push_back(random());
        bptree_insert(tree, keys.back(), keys.back() ^ 0x5555);
      }
      for (int i = 0; i < count / 3; ++i)
        bptree_delete(tree, keys[static_cast<size_t>(3 * i)]);
      // The largest key prints as -1 in the outline and counts all the same.
      bptree_insert(tree, UINT64_MAX, 7);

      BPTreeNode *copy = bptree_clone(tree);
      ASSERT_NE(copy, tree);
      EXPECT_TRUE(bptree_verify(copy, nullptr, 0));
      EXPECT_EQ(copy->order, order);
      EXPECT_EQ(outline_of(copy), outline_of(tree));
      EXPECT_EQ(bptree_entries(copy), bptree_entries(tree));
      BPTreeStats original_stats;
      BPTreeStats copy_stats;
      bptree_stats(tree, &original_stats);
      bptree_stats(copy, &copy_stats);
      EXPECT_EQ(copy_stats.heap_bytes, original_stats.heap_bytes);
      EXPECT_EQ(copy_stats.leaves, original_stats.leaves);
      EXPECT_EQ(copy_stats.inner_nodes, original_stats.inner_nodes);

      // Nothing is shared: changing the copy leaves the original as it was,
      // and the original outlives its destroyed copy.
      const std::vector<std::pair<uint64_t, uint64_t>> before =
          bptree_entries(tree);
      const std::string shape = outline_of(tree);
      for (uint64_t key = 0; key < 300; ++key) bptree_insert(copy, key, key);
      bptree_delete(copy, UINT64_MAX);
      EXPECT_EQ(bptree_entries(tree), before);
      EXPECT_EQ(outline_of(tree), shape);
      bptree_destroy(&copy);
      EXPECT_TRUE(bptree_verify(tree, nullptr, 0));
      EXPECT_EQ(bptree_entries(tree), before);
      bptree_destroy(&tree);
    }
  }
}

}  // namespace
