// bptree_bulk_load: the fixed shape it builds from ascending pairs, a valid
// tree of the fewest leaves at every length, and the inputs it refuses.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "bptree_build.h"
#include "bptree_check.h"
#include "test_constants.h"

namespace {

using Entries = std::vector<std::pair<uint64_t, uint64_t>>;

// keys 10, 20, ..., 10 * length, each with the data value key + 1.
BPTreeNode *load(int order, int64_t length) {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> data;
  // Counting from 1 keeps key 0 out, and data that differs from its key makes a swap of the two
  // arrays visible.
  for (int64_t i = 1; i <= length; ++i) {
    keys.push_back(static_cast<uint64_t>(i) * 10);
    data.push_back(keys.back() + 1);
  }
  return bptree_bulk_load(order, keys.data(), data.data(), length);
}

TEST(BPTreeBulkLoad, BuildsTheFixedShape) {
  struct Case {
    int order;
    int64_t length;
    const char *outline;
  };
  // Order k allows 2k entries in a leaf and 2k + 1 children in an inner node. Each level uses the
  // fewest nodes and spreads its items evenly, with the larger nodes first. At order 2, 20 entries
  // fill five leaves, as many as one root can hold. Entry 21 needs a sixth leaf, so the leaves
  // become 4, 4, 4, 3, 3, 3 under two inner nodes of three children each. A separator is the
  // smallest key of the subtree to its right, hence 130 in that root.
  const Case cases[] = {
      {2, 0, "[]\n"},
      {2, 1, "[10]\n"},
      {2, 4, "[10, 20, 30, 40]\n"},
      {2, 5, "[40]\n  [10, 20, 30]\n  [40, 50]\n"},
      {2, 7, "[50]\n  [10, 20, 30, 40]\n  [50, 60, 70]\n"},
      {2, 20,
       "[50, 90, 130, 170]\n  [10, 20, 30, 40]\n  [50, 60, 70, 80]\n"
       "  [90, 100, 110, 120]\n  [130, 140, 150, 160]\n"
       "  [170, 180, 190, 200]\n"},
      {2, 21,
       "[130]\n"
       "  [50, 90]\n    [10, 20, 30, 40]\n    [50, 60, 70, 80]\n"
       "    [90, 100, 110, 120]\n"
       "  [160, 190]\n    [130, 140, 150]\n    [160, 170, 180]\n"
       "    [190, 200, 210]\n"},
      {1, 0, "[]\n"},
      {1, 1, "[10]\n"},
      {1, 2, "[10, 20]\n"},
      {1, 3, "[30]\n  [10, 20]\n  [30]\n"},
      {1, 7,
       "[50]\n  [30]\n    [10, 20]\n    [30, 40]\n"
       "  [70]\n    [50, 60]\n    [70]\n"},
      {1, 10,
       "[70]\n  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 60]\n"
       "  [90]\n    [70, 80]\n    [90, 100]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "order " << c.order << ", length " << c.length);
    BPTreeNode *root = load(c.order, c.length);
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(outline(root), c.outline);
    bptree_destroy(&root);
  }
}

// Every length up to a few levels: a valid tree with exactly the given pairs
// and the fewest leaves of at most 2k entries.
TEST(BPTreeBulkLoad, EveryLengthGivesAValidTreeOfTheFewestLeaves) {
  for (int order : {1, 2, 3, 8}) {
    // At order 1, 400 entries take 200 leaves; at order 8 they take 25, still more than the 17
    // children one node can have.
    for (int64_t length = 0; length <= 400; ++length) {
      SCOPED_TRACE(testing::Message()
                   << "order " << order << ", length " << length);
      BPTreeNode *root = load(order, length);
      ASSERT_NE(root, nullptr);
      ASSERT_EQ(bptree_violation(root), "");
      const Entries entries = bptree_entries(root);
      // This has to stop the test on a mismatch, because the loop below indexes entries up to
      // length.
      ASSERT_EQ(static_cast<int64_t>(entries.size()), length);
      for (int64_t i = 0; i < length; ++i) {
        ASSERT_EQ(entries[static_cast<size_t>(i)].first,
                  static_cast<uint64_t>(i + 1) * 10);
        ASSERT_EQ(entries[static_cast<size_t>(i)].second,
                  static_cast<uint64_t>(i + 1) * 10 + 1);
      }
      BPTreeStats stats;
      bptree_stats(root, &stats);
      const int64_t most = 2 * order;
      // Division rounded up: 5 entries at order 2 give (5 + 3) / 4 = 2 leaves. Length 0 would give
      // 0, but an empty tree is still one empty leaf.
      EXPECT_EQ(stats.leaves, length == 0 ? 1 : (length + most - 1) / most);
      bptree_destroy(&root);
    }
  }
}

TEST(BPTreeBulkLoad, RefusesKeysThatDoNotStrictlyAscend) {
  struct Case {
    const char *name;
    std::vector<uint64_t> keys;
    int64_t length;
  };
  // The only fault is in the last pair of 1001 keys, so checking just the first few would miss it.
  std::vector<uint64_t> long_run = range(1, 1000);
  long_run.push_back(1000);
  const Case cases[] = {
      {"a duplicate", {10, 20, 20, 30}, 4},
      {"a step down", {10, 30, 20, 40}, 4},
      {"a step down across the top bit, ascending only if signed",
       {kTopBit, 1},
       2},
      {"a duplicate at the end of a long run", long_run,
       static_cast<int64_t>(long_run.size())},
      {"a negative length", {10, 20}, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The keys double as data, since a refused load returns null and leaves no tree to inspect or
    // destroy.
    EXPECT_EQ(bptree_bulk_load(2, c.keys.data(), c.keys.data(), c.length),
              nullptr);
  }
  expect_no_leak();

  // Unsigned order: the top bit sorts last and both extremes are accepted.
  const uint64_t extremes[] = {0, 1, kTopBit, kMax};
  BPTreeNode *root = bptree_bulk_load(1, extremes, extremes, 4);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(bptree_violation(root), "");
  // Starting at 0, the smallest possible key, leaves no entry out of the walk.
  EXPECT_EQ(walk(root, 0),
            (Entries{{0, 0}, {1, 1}, {kTopBit, kTopBit}, {kMax, kMax}}));
  bptree_destroy(&root);

  // Length 0 needs no arrays.
  root = bptree_bulk_load(3, nullptr, nullptr, 0);
  // Null means refusal, so an empty load must still return a node.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(outline(root), "[]\n");
  bptree_destroy(&root);
}

// GoogleTest runs suites whose names end in DeathTest before the others.
TEST(BPTreeBulkLoadDeathTest, OrderOutsideItsRangeIsRefused) {
  const uint64_t keys[] = {1, 2};
  // The keys are valid and the orders lie just outside each bound, so only the order can be
  // refused. Unlike bad keys, it ends the process with a message.
  EXPECT_DEATH(bptree_bulk_load(0, keys, keys, 2),
               "^bptree_bulk_load: order must be between 1 and 65536, "
               "got 0");
  EXPECT_DEATH(bptree_bulk_load(65537, keys, keys, 2),
               "^bptree_bulk_load: order must be between 1 and 65536, "
               "got 65537");
}

}  // namespace
