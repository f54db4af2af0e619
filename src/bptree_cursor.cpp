// Ordered walks and bottom-up construction: the cursor, which keeps its own
// path from the root because leaves are not linked, and the bulk load.
#include <cstdint>
#include <cstdlib>

#include "bptree.h"
#include "bptree_internal.h"
#include "checked_alloc.h"
#include "sorted_array.h"

using namespace bptree_internal;

struct BPTreeCursor {
  PathStep *path;    // the inner nodes from the root down, each with the
                     // index of the child being walked; room for the height
  int path_length;   // the tree's height - 1; fixed, as the tree is unchanged
  BPTreeNode *leaf;  // the leaf being walked; null once past the end
  int index;         // the next entry of leaf; may equal its keys_length
};

namespace {

// Moves the cursor to the first entry of the next leaf to the right, or past
// the end: up to the deepest step with a child left to walk, then down the
// first children.
void advance_leaf(BPTreeCursor *cursor) {
  int level = cursor->path_length - 1;
  while (level >= 0 && cursor->path[level].child_index + 1 >=
                           cursor->path[level].node->children_length) {
    --level;
  }
  if (level < 0) {
    cursor->leaf = nullptr;
    return;
  }
  BPTreeNode *node =
      cursor->path[level].node->children[++cursor->path[level].child_index];
  for (++level; level < cursor->path_length; ++level) {
    cursor->path[level] = {node, 0};
    node = node->children[0];
  }
  cursor->leaf = node;
  cursor->index = 0;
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
  // The path's room is the height, measured down the first children; the
  // tree may not change while the cursor lives, so it never needs more.
  int inner_levels = 0;
  for (BPTreeNode *node = root; !node->is_leaf; node = node->children[0]) {
    ++inner_levels;
  }
  auto *cursor = static_cast<BPTreeCursor *>(
      checked_malloc(sizeof(BPTreeCursor), "BPTreeCursor_init: cursor"));
  cursor->path = checked_allocate_array<PathStep>(
      inner_levels > 0 ? inner_levels : 1, "BPTreeCursor_init: path");
  cursor->path_length = inner_levels;

  BPTreeNode *node = root;
  for (int level = 0; level < inner_levels; ++level) {
    const int child_index = child_index_for(node, key);
    cursor->path[level] = {node, child_index};
    node = node->children[child_index];
  }
  cursor->leaf = node;
  cursor->index = lower_bound(node->keys_length, node->keys, key);
  return cursor;
}

bool BPTreeCursor_next(BPTreeCursor *cursor, uint64_t *key, uint64_t *data) {
  while (cursor->leaf != nullptr &&
         cursor->index >= cursor->leaf->keys_length) {
    advance_leaf(cursor);
  }
  if (cursor->leaf == nullptr) return false;
  if (key != nullptr) *key = cursor->leaf->keys[cursor->index];
  if (data != nullptr) *data = cursor->leaf->data[cursor->index];
  ++cursor->index;
  return true;
}

void BPTreeCursor_destroy(BPTreeCursor **cursor) {
  std::free((*cursor)->path);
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

  const int64_t leaf_capacity = 2 * static_cast<int64_t>(order);
  int64_t count = length > 0 ? groups_needed(length, leaf_capacity) : 1;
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
    const int64_t size = length > 0 ? group_size(length, count, g) : 0;
    for (int64_t j = 0; j < size; ++j, ++next) {
      array_append(&leaf->keys_length, leaf->keys, keys[next]);
      array_append(&leaf->data_length, leaf->data, data[next]);
    }
    nodes[g] = leaf;
    smallest[g] = size > 0 ? leaf->keys[0] : 0;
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
