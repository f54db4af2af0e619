// Exact-match search: one descent by the rule of bptree_internal.h, then a
// search of the leaf, each node searched once, each child asked for whole
// before its record is read.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include "bptree_internal.h"

using namespace bptree_internal;

namespace {

// The search as an observer sees it: the same descent, keeping its path so
// that it can be reported. Out of line, so that the search that no one
// observes pays one branch. The path's steps are insertion's, whose nodes are
// writable; this descent only reads them.
[[gnu::cold, gnu::noinline]] const BPTreeNode *observed_descent(
    const Observer &observer, const BPTreeNode *root, uint64_t key) {
  PathStep inline_path[kInlinePathCapacity];
  PathStep *path = inline_path;
  int path_length;
  const BPTreeNode *node =
      find_leaf(const_cast<BPTreeNode *>(root), key, &path_length, &path);
  notify_descent(observer, root, path, path_length, node, key);
  path_release(path, inline_path);
  return node;
}

}  // namespace

bool bptree_search(const BPTreeNode *root, uint64_t key, uint64_t *data) {
  const BPTreeNode *node = root;
  const Observer observer = current_observer();
  if (observed(observer)) node = observed_descent(observer, root, key);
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
