// Ordered walks: the cursor, which keeps its own path from the root because
// leaves are not linked.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdint>
#include <cstdlib>

#include "bptree_internal.h"
#include "checked_alloc.h"

using namespace bptree_internal;

// The leaf being walked is cached as its arrays and length, so that a step
// within a leaf reads the cursor alone and the leaf's entry.
struct BPTreeCursor {
  const uint64_t *keys;  // the leaf's keys and data values; null past the end
  const uint64_t *data;
  int length;       // the leaf's entries; 0 past the end
  int index;        // the next entry; 0 <= index <= length
  int path_length;  // the tree's height - 1; 0 past the end
  // The inner nodes from the root down, each with the index of the child
  // being walked: inline_path, or the heap for trees deeper than it
  // (path_reserve). The tree does not change while the cursor lives, so the
  // path never grows after the descent.
  PathStep *path;
  PathStep inline_path[kInlinePathCapacity];
};

namespace {

void enter_leaf(BPTreeCursor *cursor, const BPTreeNode *leaf, int index) {
  cursor->keys = leaf->keys;
  cursor->data = leaf->data;
  cursor->length = leaf->keys_length;
  cursor->index = index;
}

// Moves the cursor to the first entry of the next leaf to the right and
// returns true, or past the end, returning false: up to the deepest step with
// a child left to walk, then down the first children. Kept out of line, so
// that a step within a leaf, the common case, saves no registers.
[[gnu::noinline]] bool advance_leaf(BPTreeCursor *cursor) {
  int level = cursor->path_length - 1;
  while (level >= 0 && cursor->path[level].child_index + 1 >=
                           cursor->path[level].node->children_length) {
    --level;
  }
  if (level < 0) {
    // Past the end: the last leaf stays read to its end (index == length),
    // and with no path left every later call returns here at once.
    cursor->path_length = 0;
    return false;
  }
  BPTreeNode *node =
      cursor->path[level].node->children[++cursor->path[level].child_index];
  for (++level; level < cursor->path_length; ++level) {
    cursor->path[level] = {node, 0};
    node = node->children[0];
  }
  enter_leaf(cursor, node, 0);
  return true;
}

}  // namespace

BPTreeCursor *BPTreeCursor_init(BPTreeNode *root, uint64_t key) {
  auto *cursor = static_cast<BPTreeCursor *>(
      checked_malloc(sizeof(BPTreeCursor), "BPTreeCursor_init: cursor"));
  cursor->path = cursor->inline_path;
  cursor->path_length = 0;
  BPTreeNode *node = root;
  while (!node->is_leaf) {
    const int child_index = child_index_for(node, key);
    path_reserve(cursor->path_length, &cursor->path);
    cursor->path[cursor->path_length++] = {node, child_index};
    node = node->children[child_index];
  }
  enter_leaf(
      cursor, node,
      sorted_array_lower_bound_distinct(node->keys_length, node->keys, key));
  return cursor;
}

bool BPTreeCursor_next(BPTreeCursor *cursor, uint64_t *key, uint64_t *data) {
  while (cursor->index >= cursor->length) {
    if (!advance_leaf(cursor)) return false;
  }
  const int index = cursor->index++;
  if (key != nullptr) *key = cursor->keys[index];
  if (data != nullptr) *data = cursor->data[index];
  return true;
}

void BPTreeCursor_destroy(BPTreeCursor **cursor) {
  path_release((*cursor)->path, (*cursor)->inline_path);
  std::free(*cursor);
  *cursor = nullptr;
}
