#include "bptree.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>

#include "bptree_check.h"
#include "capture.h"

#if defined(__SANITIZE_ADDRESS__)
#define HAVE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HAVE_LEAK_CHECK 1
#endif
#endif
#ifdef HAVE_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

namespace {

// Fails the current test when anything allocated so far is unreachable. Without
// the sanitizer, valgrind's run of the tests does the same job.
void expect_no_leak() {
#ifdef HAVE_LEAK_CHECK
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

// Builds a node by hand, since these tests must not rely on insertion.
BPTreeNode *make_node(int order, std::initializer_list<uint64_t> keys,
                      std::initializer_list<BPTreeNode *> children = {}) {
  BPTreeNode *node = bptree_init(order);
  for (uint64_t key : keys) {
    node->keys[node->keys_length++] = key;
    node->data[node->data_length++] = key * 10;
  }
  for (BPTreeNode *child : children) {
    node->is_leaf = false;
    node->children[node->children_length++] = child;
  }
  if (!node->is_leaf) node->data_length = 0;
  return node;
}

TEST(BPTreeNode, InitMakesAnEmptyLeafWithFullSizedArrays) {
  BPTreeNode *root = bptree_init(2);
  EXPECT_EQ(root->order, 2);
  EXPECT_TRUE(root->is_leaf);
  EXPECT_EQ(root->keys_length, 0);
  EXPECT_EQ(root->data_length, 0);
  EXPECT_EQ(root->children_length, 0);
  // The arrays must hold 4 keys, 4 values and 5 children: the sanitizer
  // flags a write past any of them.
  for (int i = 0; i < 4; ++i) root->keys[i] = root->data[i] = 1;
  for (int i = 0; i < 5; ++i) root->children[i] = nullptr;
  bptree_destroy(&root);
  EXPECT_EQ(root, nullptr);
  expect_no_leak();
}

TEST(BPTreeNode, DestroyReleasesEveryNodeOfSeveralLevels) {
  // Order 1, three levels: [30] over [20] and [40], over four leaves.
  BPTreeNode *root = make_node(
      1, {30},
      {make_node(1, {20}, {make_node(1, {10}), make_node(1, {20})}),
       make_node(1, {40}, {make_node(1, {30}), make_node(1, {40, 50})})});
  ASSERT_EQ(bptree_check(root), "");
  bptree_destroy(&root);
  EXPECT_EQ(root, nullptr);
  expect_no_leak();
}

TEST(BPTreeNodeDeathTest, OrderBelowOneIsRefused) {
  EXPECT_DEATH(bptree_init(0), "order must be at least 1, got 0");
  EXPECT_DEATH(bptree_init(-3), "order must be at least 1, got -3");
}

}  // namespace
