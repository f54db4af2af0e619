// The bptree module's core: node creation and release, and search. The other
// operations live beside it, one file per concern (bptree_insert.cpp,
// bptree_delete.cpp, bptree_cursor.cpp, bptree_examine.cpp), all on the
// helpers of bptree_internal.h.
#include "bptree.h"

#include <cstdio>
#include <cstdlib>

#include "bptree_internal.h"
#include "checked_alloc.h"
#include "sorted_array.h"

namespace bptree_internal {

// Runs before any capacity is computed: at the largest order, 1073741823, 2 * order + 1 is
// 2147483647, which still fits a 32-bit int.
void check_order(const char *caller, int order) {
  if (order >= 1 && order <= kMaxOrder) return;
  std::fprintf(stderr, "%s: order must be between 1 and %d, got %d\n", caller,
               kMaxOrder, order);
  std::abort();
}

// Releases one node and not its subtrees, so a caller must first have freed the children or moved
// them to another node.
void node_free(BPTreeNode *node) {
  std::free(node->keys);
  std::free(node->data);
  std::free(node->children);
  std::free(node);
}

}  // namespace bptree_internal

using namespace bptree_internal;

BPTreeNode *bptree_init(int order) {
  check_order("bptree_init", order);
  auto *node = static_cast<BPTreeNode *>(
      checked_malloc(sizeof(BPTreeNode), "bptree_init: node"));
  node->order = order;
  node->is_leaf = true;
  node->keys_length = 0;
  node->keys = checked_allocate_array<uint64_t>(2 * order, "bptree_init: keys");
  node->data_length = 0;
  node->data = checked_allocate_array<uint64_t>(2 * order, "bptree_init: data");
  node->children_length = 0;
  // One more child than keys: order 2 gives room for 4 keys and 5 children.
  node->children = checked_allocate_array<BPTreeNode *>(
      2 * order + 1, "bptree_init: children");
  return node;
}

void bptree_destroy(BPTreeNode **root) {
  BPTreeNode *node = *root;
  // A leaf has no children, which ends the recursion. Each call nulls its slot in this node's
  // children array, so that array must outlive the loop.
  for (int i = 0; i < node->children_length; ++i) {
    bptree_destroy(&node->children[i]);
  }
  node_free(node);
  *root = nullptr;
}

bool bptree_search(BPTreeNode *root, uint64_t key, uint64_t *data) {
  if (root->is_leaf) {
    int index;
    const bool found =
        sorted_array_search(root->keys_length, root->keys, key, &index);
    if (found) *data = root->data[index];
    return found;
  }
  // A key equal to a separator goes to the child on its right, so the one leaf reached settles the
  // answer.
  return bptree_search(root->children[child_index_for(root, key)], key, data);
}
