// Ordered walks and bottom-up construction: the cursor, which keeps its own
// path from the root because leaves are not linked, and the bulk load.
#include <cstdint>
#include <cstdlib>

#include "bptree.h"
#include "bptree_internal.h"
#include "checked_alloc.h"
#include "sorted_array.h"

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

// The size of group g when total items are spread over groups in order, as
// evenly as possible, the first (total mod groups) taking one more.
int64_t group_size(int64_t total, int64_t groups, int64_t g) {
  return total / groups + (g < total % groups ? 1 : 0);
}

int64_t groups_needed(int64_t total, int64_t capacity) {
  return (total + capacity - 1) / capacity;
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
  enter_leaf(cursor, node, lower_bound(node->keys_length, node->keys, key));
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

BPTreeNode *bptree_bulk_load(int order, const uint64_t *keys,
                             const uint64_t *data, int64_t length) {
  check_order("bptree_bulk_load", order);
  if (length < 0) return nullptr;
  for (int64_t i = 1; i < length; ++i) {
    if (keys[i - 1] >= keys[i]) return nullptr;
  }

  if (length == 0) return bptree_init(order);

  const int64_t leaf_capacity = 2 * static_cast<int64_t>(order);
  int64_t count = groups_needed(length, leaf_capacity);
  // One level of nodes at a time, each with the smallest key below it, which
  // becomes a separator in the level above. A level is built over the one
  // below in place: node p of the new level is made from nodes at index >= p.
  auto **nodes =
      checked_allocate_array<BPTreeNode *>(count, "bptree_bulk_load: nodes");
  auto *smallest = checked_allocate_array<uint64_t>(
      count, "bptree_bulk_load: smallest keys");

  int64_t next = 0;
  for (int64_t g = 0; g < count; ++g) {
    BPTreeNode *leaf = bptree_init(order);
    // count <= length, so every leaf gets a key at least.
    const int64_t size = group_size(length, count, g);
    for (int64_t j = 0; j < size; ++j, ++next) {
      array_append(&leaf->keys_length, leaf->keys, keys[next]);
      array_append(&leaf->data_length, leaf->data, data[next]);
    }
    nodes[g] = leaf;
    smallest[g] = leaf->keys[0];
  }

  while (count > 1) {
    const int64_t parents = groups_needed(count, leaf_capacity + 1);
    int64_t first = 0;
    for (int64_t p = 0; p < parents; ++p) {
      const int64_t size = group_size(count, parents, p);
      BPTreeNode *parent = bptree_init(order);
      parent->is_leaf = false;
      const uint64_t parent_smallest = smallest[first];
      for (int64_t c = first; c < first + size; ++c) {
        if (c > first) {
          array_append(&parent->keys_length, parent->keys, smallest[c]);
        }
        array_append_BPTreeNode(&parent->children_length, parent->children,
                                nodes[c]);
      }
      nodes[p] = parent;
      smallest[p] = parent_smallest;
      first += size;
    }
    count = parents;
  }

  BPTreeNode *root = nodes[0];
  std::free(nodes);
  std::free(smallest);
  return root;
}
