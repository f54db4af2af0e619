/*
 * Tests what the tree reports about itself, its node statistics and its validity, on small trees
 * whose exact shape is known. The statistics test builds each tree and compares the counts with
 * numbers worked out by hand. The verify tests start from a valid tree, break one rule, and expect
 * bptree_verify to name the node and that rule. Every such change yields a closure holding the old
 * value, and it must run before bptree_destroy so that the tree is whole again when it is freed.
 */
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bptree_build.h"
#include "bptree_check.h"
#include "test_constants.h"

namespace {

// The bytes of this many nodes of this order.
int64_t node_bytes(int64_t nodes, int order) {
  // One size per order serves leaves and inner nodes alike, so only the total number of nodes
  // matters: 6 leaves and 3 inner nodes give 9.
  return nodes * expected_node_bytes(order);
}

TEST(BPTreeStats, CountsEveryNode) {
  struct Case {
    const char *name;
    std::function<BPTreeNode *()> build;
    // Height counts levels, so a lone leaf has height 1, and an empty tree still counts as one
    // leaf with no entries.
    BPTreeStats expected;
  };
  std::vector<uint64_t> thousand = range(1, 1000);
  const Case cases[] = {
      {"empty tree",
       [] { return bptree_init(2); },
       {1, 0, 1, 0, node_bytes(1, 2)}},
      {"one leaf",
       [] {
         return tree_of(2, {10, 20, 30});
       },
       {1, 3, 1, 0, node_bytes(1, 2)}},
      {"three levels at order 2",
       [] { return tree_of(2, range(10, 130, 10)); },
       {3, 13, 6, 3, node_bytes(9, 2)}},
      {"three levels at order 1",
       [] { return tree_of(1, range(10, 50, 10)); },
       {3, 5, 4, 3, node_bytes(7, 1)}},
      {"bulk-loaded at order 128",
       [&] {
         // At order 128 a node holds at most 256 keys, so 1000 keys need 4 leaves, and one root
         // above them makes 5 nodes. The array serves as both keys and data.
         return bptree_bulk_load(128, thousand.data(), thousand.data(), 1000);
       },
       {2, 1000, 4, 1, node_bytes(5, 128)}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = c.build();
    BPTreeStats stats;
    // Filled with a nonzero pattern so that a field bptree_stats fails to write cannot pass as an
    // expected 0, such as inner_nodes of a single leaf.
    std::memset(&stats, 0xAB, sizeof stats);
    bptree_stats(root, &stats);
    EXPECT_EQ(stats.height, c.expected.height);
    EXPECT_EQ(stats.entries, c.expected.entries);
    EXPECT_EQ(stats.leaves, c.expected.leaves);
    EXPECT_EQ(stats.inner_nodes, c.expected.inner_nodes);
    EXPECT_EQ(stats.heap_bytes, c.expected.heap_bytes);
    bptree_destroy(&root);
  }
}

// ---- Verify ----------------------------------------------------------------

using Restore = std::function<void()>;

// Stores value in *field and returns what puts the old value back.
template <typename T>
Restore set(T *field, T value) {
  // T is deduced from both arguments, so callers must pass a value of exactly the field's type,
  // hence uint64_t{45} rather than 45.
  const T old = *field;
  *field = value;
  // The closure keeps the address, not the node, so it may run only while the node is still
  // allocated.
  return [field, old] { *field = old; };
}

// Sets both length counters of a leaf, keys_length and data_length, which
// stay equal.
Restore set_length(BPTreeNode *leaf, int length) {
  // Changing one counter alone would break the rule that the two are equal as well, and the length
  // rule could not be tested by itself.
  Restore keys = set(&leaf->keys_length, length);
  Restore data = set(&leaf->data_length, length);
  return [keys, data] {
    keys();
    data();
  };
}

// "[70]" over "[30, 50]" (root.0) and "[90, 110]" (root.1), over leaves
// root.0.0 "[10, 20]", root.0.1 "[30, 40]", ..., root.1.2 "[110, 120, 130]".
BPTreeNode *three_levels() { return tree_of(2, range(10, 130, 10)); }

// Follows child indexes down from the root, as the messages write them: {1, 2} is root.1.2.
// Indexes are not checked, so the path must exist in the tree.
BPTreeNode *at(BPTreeNode *root, std::initializer_list<int> path) {
  for (int i : path) root = root->children[i];
  return root;
}

struct Fault {
  const char *name;
  std::function<BPTreeNode *()> build;
  // Breaks one rule of the built tree and returns what mends it, so that the
  // tree can be destroyed; null for a tree built broken by hand.
  std::function<Restore(BPTreeNode *)> corrupt;
  const char *message;
};

const std::vector<Fault> &faults() {
  // Built on first use and kept until the program ends, so references to its entries stay valid.
  // The first entry needs a corrupt function, because MessageFitsItsSize calls it without testing
  // for null.
  static const std::vector<Fault> all = {
      {"two keys swapped", three_levels,
       [](BPTreeNode *root) {
         uint64_t *keys = at(root, {0, 1})->keys;
         std::swap(keys[0], keys[1]);
         // Swapping a second time undoes the first swap, so no old values need saving.
         return Restore([keys] { std::swap(keys[0], keys[1]); });
       },
       "node root.0.1: keys 0 and 1 do not strictly ascend"},
      {"a separator below the smallest key to its right", three_levels,
       [](BPTreeNode *root) {
         // The separator was 50. With 45, the keys 30 and 40 still lie below it and 50 and 60
         // above, so only the rule that a separator equals the smallest key to its right is
         // broken.
         return set(&at(root, {0})->keys[1], uint64_t{45});
       },
       "node root.0.2: separator 45 is not the smallest key of the subtree "
       "to its right"},
      {"a separator two levels up below the smallest key to its right",
       three_levels,
       [](BPTreeNode *root) { return set(&root->keys[0], uint64_t{65}); },
       "node root.1.0: separator 65 is not the smallest key of the subtree "
       "to its right"},
      {"a separator above a key to its right", three_levels,
       [](BPTreeNode *root) {
         return set(&at(root, {0})->keys[1], uint64_t{55});
       },
       "node root.0.2: key 0 lies outside the range its parent sets"},
      {"an under-full leaf", three_levels,
       [](BPTreeNode *root) {
         return set_length(at(root, {0, 1}), 1);
       },
       "node root.0.1: holds 1 keys, fewer than the order 2"},
      {"a wrong children_length", three_levels,
       [](BPTreeNode *root) { return set(&at(root, {0})->children_length, 2); },
       "node root.0: children_length 2 is not keys_length + 1 = 3"},
      {"a leaf's data_length differs from its keys_length", three_levels,
       [](BPTreeNode *root) {
         return set(&at(root, {1, 2})->data_length, 2);
       },
       "node root.1.2: leaf with data_length 2, keys_length 3"},
      {"a keys_length past the capacity", three_levels,
       [](BPTreeNode *root) {
         return set_length(at(root, {1, 2}), 5);
       },
       "node root.1.2: keys_length 5 outside 0 ... 4"},
      {"a leaf with children", three_levels,
       [](BPTreeNode *root) {
         return set(&at(root, {0, 0})->children_length, 1);
       },
       "node root.0.0: leaf with children_length 1"},
      {"a null child", three_levels,
       [](BPTreeNode *root) {
         // The closure holds the only remaining pointer to the detached leaf, so without the
         // restore that leaf could no longer be freed.
         return set(&at(root, {1})->children[1],
                    static_cast<BPTreeNode *>(nullptr));
       },
       "node root.1.1: is null"},
      {"a root of no valid order", three_levels,
       [](BPTreeNode *root) { return set(&root->order, 0); },
       "node root: order 0 outside 1 ... 65536"},
      {"a root of an order past kMaxOrder", three_levels,
       [](BPTreeNode *root) { return set(&root->order, 65537); },
       "node root: order 65537 outside 1 ... 65536"},
      {"a negative keys_length", three_levels,
       [](BPTreeNode *root) {
         return set_length(at(root, {1, 2}), -1);
       },
       "node root.1.2: keys_length -1 outside 0 ... 4"},
      {"two equal keys", three_levels,
       [](BPTreeNode *root) {
         return set(&at(root, {0, 1})->keys[1], uint64_t{30});
       },
       "node root.0.1: keys 0 and 1 do not strictly ascend"},
      {"a separator equal to a key to its left", three_levels,
       [](BPTreeNode *root) {
         // A separator is an exclusive upper bound for the subtree to its left, so 40 may not be
         // stored there. It also differs from 50, the smallest key to its right, but the left leaf
         // is the one reported.
         return set(&at(root, {0})->keys[1], uint64_t{40});
       },
       "node root.0.1: key 1 lies outside the range its parent sets"},
      {"a separator below a key to its left", three_levels,
       [](BPTreeNode *root) {
         return set(&at(root, {0})->keys[1], uint64_t{35});
       },
       "node root.0.1: key 1 lies outside the range its parent sets"},
      {"a leaf one level too deep",
       [] {
         // Keys and separators are all in order here; only the depths differ, 1 for the left leaf
         // and 2 for the leaves under the right child.
         return make_node(
             1, {20},
             {make_node(1, {10}),
              make_node(1, {30}, {make_node(1, {20}), make_node(1, {30})})});
       },
       nullptr, "node root.1.0: leaf at depth 2, the first leaf at depth 1"},
      {"a child of another order",
       [] {
         // Two keys fit a node of order 1 as well as one of order 2, so the right leaf breaks no
         // rule but the shared order.
         return make_node(2, {30},
                          {make_node(2, {10, 20}), make_node(1, {30, 40})});
       },
       nullptr, "node root.1: order 1 differs from the root's 2"},
      {"an inner root without keys",
       [] { return make_node(1, {}, {make_node(1, {10})}); }, nullptr,
       "node root: inner node without keys"},
  };
  return all;
}

TEST(BPTreeVerify, NamesTheNodeAndTheBrokenRule) {
  for (const Fault &fault : faults()) {
    SCOPED_TRACE(fault.name);
    BPTreeNode *root = fault.build();
    Restore restore;
    if (fault.corrupt) {
      // Shows that the tree was valid beforehand, so the message below can come only from the
      // corruption.
      ASSERT_EQ(bptree_violation(root), "");
      restore = fault.corrupt(root);
    }
    char message[256];
    EXPECT_FALSE(bptree_verify(root, message, sizeof message));
    EXPECT_STREQ(message, fault.message);
    EXPECT_FALSE(bptree_verify(root, nullptr, 0));
    // Empty for trees built broken by hand, which are destroyed as they are.
    if (restore) {
      restore();
      EXPECT_EQ(bptree_violation(root), "");
    }
    bptree_destroy(&root);
  }
}

// The message is cut to message_size - 1 characters and terminated; nothing
// past message_size is written.
TEST(BPTreeVerify, MessageFitsItsSize) {
  const Fault &fault = faults()[0];
  const std::string full = fault.message;
  BPTreeNode *root = fault.build();
  const Restore restore = fault.corrupt(root);

  // The message has 50 characters: size 1 leaves room for the terminator alone, 10 gives "node
  // root", 50 loses the last character and 51 just fits.
  const int sizes[] = {1,
                       2,
                       10,
                       static_cast<int>(full.size()),
                       static_cast<int>(full.size()) + 1,
                       200};
  for (int size : sizes) {
    SCOPED_TRACE(size);
    char buffer[256];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_FALSE(bptree_verify(root, buffer, size));
    const std::string expected =
        full.substr(0, std::min(full.size(), static_cast<size_t>(size - 1)));
    EXPECT_EQ(std::string(buffer), expected);
    // Starts at size, not at the terminator, so bytes between the two may hold anything.
    for (size_t i = static_cast<size_t>(size); i < sizeof buffer; ++i) {
      ASSERT_EQ(buffer[i], '#') << "written at " << i;
    }
  }

  // No room at all, or no buffer: only the answer.
  char untouched = '#';
  EXPECT_FALSE(bptree_verify(root, &untouched, 0));
  EXPECT_FALSE(bptree_verify(root, &untouched, -5));
  EXPECT_EQ(untouched, '#');
  EXPECT_FALSE(bptree_verify(root, nullptr, 100));

  restore();
  EXPECT_TRUE(bptree_verify(root, nullptr, 100));
  // A valid tree leaves the empty message.
  char message[16];
  // Prefilled so that the empty string can come only from a terminator written by bptree_verify.
  std::memset(message, '#', sizeof message);
  EXPECT_TRUE(bptree_verify(root, message, sizeof message));
  EXPECT_EQ(std::string(message), "");
  bptree_destroy(&root);
}

}  // namespace
