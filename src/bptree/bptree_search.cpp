// Exact-match search: one descent by the rule of bptree_internal.h, then a
// search of the leaf, each node searched once, each child asked for whole
// before its record is read.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstddef>

#include "bptree_internal.h"

using namespace bptree_internal;

namespace {

// The search as an observer sees it: the same descent, keeping its path so
// that it can be reported. Out of line, so that the search that no one
// observes pays one branch. The path's steps are insertion's, whose nodes are
// writable; this descent only reads them.
[[gnu::cold, gnu::noinline]] const BPTreeNode *observed_descent(
    Observer observer, const BPTreeNode *root, uint64_t key) {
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
  const Observer observer = current_observer();
  const BPTreeNode *node =
      observed(observer)
          ? observed_descent(observer, root, key)
          : descend(root, toward(key), [](const BPTreeNode *, int) {});
  bool stored;
  const int index = locate(node, key, &stored);
  if (stored) *data = node->data[index];
  return stored;
}

namespace {

// The descents that a batch walks in lock step. Enough for their cache
// misses to overlap (a core keeps a few dozen in flight, and each descent
// asks for a node's lines at once), few enough that the group's nodes stay in
// the first-level cache between levels (docs/performance.md, Batched
// lookups).
constexpr size_t kBatchGroup = 16;

// Searches the n <= kBatchGroup keys of one group: level by level, each
// descent takes one step before any takes the next, so that every child is
// asked for as soon as it is known and the group's misses are in flight
// together. Every leaf is at the same depth, so the group reaches the leaves
// at one level.
size_t search_group(const BPTreeNode *root, const uint64_t *keys, size_t n,
                    uint64_t *data, bool *found) {
  const int order = root->order;
  const BPTreeNode *nodes[kBatchGroup];
  for (size_t i = 0; i < n; ++i) nodes[i] = root;
  for (bool at_leaves = root->is_leaf; !at_leaves;
       at_leaves = nodes[0]->is_leaf) {
    for (size_t i = 0; i < n; ++i) {
      nodes[i] =
          enter_child(nodes[i], child_index_for(nodes[i], keys[i]), order);
    }
  }
  size_t hits = 0;
  for (size_t i = 0; i < n; ++i) {
    bool stored;
    const int index = locate(nodes[i], keys[i], &stored);
    found[i] = stored;
    if (stored) data[i] = nodes[i]->data[index];
    hits += stored ? 1U : 0U;
  }
  return hits;
}

}  // namespace

size_t bptree_search_batch(const BPTreeNode *root, const uint64_t *keys,
                           size_t count, uint64_t *data, bool *found) {
  size_t hits = 0;
  if (observed(current_observer())) {
    // One search at a time, so that the observer sees each descent as
    // bptree_search reports it.
    for (size_t i = 0; i < count; ++i) {
      found[i] = bptree_search(root, keys[i], &data[i]);
      hits += found[i] ? 1U : 0U;
    }
    return hits;
  }
  for (size_t first = 0; first < count; first += kBatchGroup) {
    const size_t n = count - first < kBatchGroup ? count - first : kBatchGroup;
    hits += search_group(root, keys + first, n, data + first, found + first);
  }
  return hits;
}
