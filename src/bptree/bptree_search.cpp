// Exact-match search: one descent by the rule of bptree_internal.h, then a
// bisection of the leaf.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include "bptree_internal.h"

using namespace bptree_internal;

bool bptree_search(BPTreeNode *root, uint64_t key, uint64_t *data) {
  if (root->is_leaf) {
    int index;
    const bool found =
        sorted_array_search(root->keys_length, root->keys, key, &index);
    if (found) *data = root->data[index];
    return found;
  }
  return bptree_search(root->children[child_index_for(root, key)], key, data);
}
