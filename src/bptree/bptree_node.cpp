// The bptree module's core: node creation and release, and the moves of a
// node's upper part that splits and merges share. The other operations live
// beside it, one file per concern (search, insert, delete, cursor, bulk load,
// examine, print), all on the helpers of bptree_internal.h.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bptree_internal.h"
#include "checked_alloc.h"

namespace directory_index::bptree_internal {

void check_order(const char *caller, int order) {
  if (order >= 1 && order <= kMaxOrder) return;
  std::fprintf(stderr, "%s: order must be between 1 and %d, got %d\n", caller,
               kMaxOrder, order);
  std::abort();
}

void node_free(BPTreeNode *node) { std::free(node); }

// Moves left_node's keys from right_index on (with their data values, in a
// leaf) to the end of right_node, then cuts left_node to left_index entries.
// Entries in [left_index, right_index) go to neither node. Inner nodes hold no
// data, so theirs is not moved. The two nodes are distinct, so each array's
// part moves in one copy.
void redistribute_keys(BPTreeNode *left_node, BPTreeNode *right_node,
                       int left_index, int right_index) {
  const int moved = left_node->keys_length - right_index;
  if (moved > 0) {
    const auto bytes = static_cast<size_t>(moved) * sizeof(uint64_t);
    std::memcpy(right_node->keys + right_node->keys_length,
                left_node->keys + right_index, bytes);
    right_node->keys_length += moved;
    if (left_node->is_leaf) {
      std::memcpy(right_node->data + right_node->data_length,
                  left_node->data + right_index, bytes);
      right_node->data_length += moved;
    }
  }
  left_node->keys_length = left_index;
  if (left_node->is_leaf) left_node->data_length = left_index;
}

// Moves left_node's children from right_index on to the end of right_node,
// then cuts left_node to left_index children.
void redistribute_children(BPTreeNode *left_node, BPTreeNode *right_node,
                           int left_index, int right_index) {
  const int moved = left_node->children_length - right_index;
  if (moved > 0) {
    std::memcpy(right_node->children + right_node->children_length,
                left_node->children + right_index,
                static_cast<size_t>(moved) * sizeof(BPTreeNode *));
    right_node->children_length += moved;
  }
  left_node->children_length = left_index;
}

}  // namespace directory_index::bptree_internal

using namespace bptree_internal;

BPTreeNode *bptree_init(int order) {
  check_order("bptree_init", order);
  // One block per node (see bptree_internal.h): one allocation, one release,
  // and a descent finds the record and its arrays side by side.
  auto *node = static_cast<BPTreeNode *>(checked_malloc(
      static_cast<size_t>(node_heap_bytes(order)), "bptree_init: node block"));
  node->order = order;
  node->keys_length = 0;
  node->keys = reinterpret_cast<uint64_t *>(reinterpret_cast<char *>(node) +
                                            kNodeKeysOffset);
  node->data_length = 0;
  // A leaf's data and an inner node's children share the room after the
  // keys (see bptree_internal.h).
  node->data = reinterpret_cast<uint64_t *>(reinterpret_cast<char *>(node) +
                                            node_room_offset(order));
  node->children = reinterpret_cast<BPTreeNode **>(node->data);
  node->children_length = 0;
  node->is_leaf = true;
  return node;
}

void bptree_destroy(BPTreeNode **root) {
  BPTreeNode *node = *root;
  for (int i = 0; i < node->children_length; ++i) {
    bptree_destroy(&node->children[i]);
  }
  node_free(node);
  *root = nullptr;
}
