// Exact-match search: one descent by the rule of bptree_internal.h, then a
// search of the leaf, each node searched once, each child asked for whole
// before its record is read.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include "bptree_internal.h"

using namespace bptree_internal;

bool bptree_search(BPTreeNode *root, uint64_t key, uint64_t *data) {
  const BPTreeNode *node = root;
  const int order = root->order;
  while (!node->is_leaf) {
    node = node->children[child_index_for(node, key)];
    prefetch_node(node, order);
  }
  bool stored;
  const int index = locate(node, key, &stored);
  if (stored) *data = node->data[index];
  return stored;
}
