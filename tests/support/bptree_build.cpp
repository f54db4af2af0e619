/*
 * Builds trees for tests, either node by node through the struct fields or by insertion, and reads
 * them back as text or as the entries a cursor yields. The expectations in the walk and in the
 * leak check report to the running test instead of returning a result.
 */
#include "bptree_build.h"

#include <gtest/gtest.h>

#include "memory_stream.h"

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

BPTreeNode *make_node(int order, std::initializer_list<uint64_t> keys,
                      std::initializer_list<BPTreeNode *> children) {
  BPTreeNode *node = bptree_init(order);
  for (uint64_t key : keys) {
    // Nothing here checks bounds or order, so the caller must pass no more keys than a node of
    // this order holds, and unsorted keys stay unsorted.
    node->keys[node->keys_length++] = key;
    node->data[node->data_length++] = key * 10;
  }
  for (BPTreeNode *child : children) {
    node->is_leaf = false;
    node->children[node->children_length++] = child;
  }
  // The key loop stored a data value per key before any child was seen; an inner node must count
  // none.
  if (!node->is_leaf) node->data_length = 0;
  return node;
}

BPTreeNode *tree_of(int order, const std::vector<uint64_t> &keys) {
  BPTreeNode *root = bptree_init(order);
  for (uint64_t key : keys) bptree_insert(root, key, key + 1);
  return root;
}

std::string outline(BPTreeNode *root, int depth) {
  return written_to_stream([&](FILE *out) { bptree_fprint(out, root, depth); });
}

std::vector<std::pair<uint64_t, uint64_t>> walk(BPTreeNode *root,
                                                uint64_t start) {
  BPTreeCursor *cursor = BPTreeCursor_init(root, start);
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  uint64_t key;
  uint64_t data;
  while (BPTreeCursor_next(cursor, &key, &data))
    entries.emplace_back(key, data);
  for (int i = 0; i < 2; ++i) {
    // Reset on each round, so that a store by either call shows.
    key = data = 4242;
    EXPECT_FALSE(BPTreeCursor_next(cursor, &key, &data));
    EXPECT_EQ(key, 4242u);
    EXPECT_EQ(data, 4242u);
  }
  BPTreeCursor_destroy(&cursor);
  EXPECT_EQ(cursor, nullptr);
  return entries;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last, int64_t step) {
  std::vector<uint64_t> keys;
  for (uint64_t key = first;;
       key = static_cast<uint64_t>(static_cast<int64_t>(key) + step)) {
    keys.push_back(key);
    // Only equality ends the loop, so steps from first must land exactly on last: 30 to 10 by -10
    // gives 30, 20, 10.
    if (key == last) return keys;
  }
}

std::vector<uint64_t> concat(std::vector<uint64_t> keys,
                             std::initializer_list<uint64_t> more) {
  keys.insert(keys.end(), more);
  return keys;
}

void expect_no_leak() {
#ifdef HAVE_LEAK_CHECK
  // The recoverable form reports leaks through its result and lets the process go on, so it can
  // run after many tests.
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}
