// Ordered walks: the cursor, which keeps its own path from the root because
// leaves are not linked.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "bptree_internal.h"
#include "checked_alloc.h"

using namespace bptree_internal;

// The cursor stands between two entries of the leaf being walked, or at one
// of its ends: keys[index - 1] is the entry before it and keys[index] the one
// after. A position at a leaf's end and the one at the start of the next leaf
// are the same position; the cursor crosses to the neighbouring leaf only
// when a step needs an entry from it. Past the end it stays in the last leaf
// at index == length, before the first in the first leaf at index == 0, with
// its path kept, so that a step the other way comes back in O(1).
//
// The leaf is cached as its arrays and length, so that a step within a leaf
// reads the cursor alone and the leaf's entry.
struct BPTreeCursor {
  const uint64_t *keys;  // the leaf's keys and data values
  const uint64_t *data;
  int length;  // the leaf's entries; 0 only in an empty tree
  int index;   // 0 <= index <= length
  // Whether the leaf is known to be the first, or the last: set when a step
  // finds no leaf beyond, so that every later step that way returns at once;
  // cleared on entering another leaf, which is not known to be either.
  bool first_leaf;
  bool last_leaf;
  int path_length;  // the tree's height - 1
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
  cursor->first_leaf = false;
  cursor->last_leaf = false;
}

// The child a walk enters first below node, going right or going left.
template <bool kRight>
int child_entered_first(const BPTreeNode *node) {
  return kRight ? 0 : node->children_length - 1;
}

// Moves the cursor to the start of the next leaf to the right (kRight) or to
// the end of the next leaf to the left, and returns true; at the last (first)
// leaf it marks the leaf so and returns false, leaving the cursor where it
// was. Up to the deepest step with a sibling left on that side, then down the
// children a walk enters first. Kept out of line, so that a step within a leaf,
// the common case, saves no registers.
template <bool kRight>
[[gnu::noinline]] bool cross_leaf(BPTreeCursor *cursor) {
  bool &no_leaf_beyond = kRight ? cursor->last_leaf : cursor->first_leaf;
  if (no_leaf_beyond) return false;
  int level = cursor->path_length - 1;
  while (level >= 0 && (kRight ? cursor->path[level].child_index + 1 >=
                                     cursor->path[level].node->children_length
                               : cursor->path[level].child_index == 0)) {
    --level;
  }
  if (level < 0) {
    no_leaf_beyond = true;
    return false;
  }
  PathStep &turn = cursor->path[level];
  turn.child_index += kRight ? 1 : -1;
  const int order = turn.node->order;  // the parent's, already in cache
  BPTreeNode *node = enter_child(turn.node, turn.child_index, order);
  for (++level; level < cursor->path_length; ++level) {
    cursor->path[level] = {node, child_entered_first<kRight>(node)};
    node = enter_child(node, cursor->path[level].child_index, order);
  }
  enter_leaf(cursor, node, kRight ? 0 : node->keys_length);
  const Observer observer = current_observer();
  if (observed(observer)) {
    notify(observer, {.kind = kBPTreeLeafRead,
                      .root = cursor->path[0].node,
                      .node = node,
                      .path = cursor->path,
                      .path_length = cursor->path_length});
  }
  return true;
}

// Allocates *cursor (what names it if that fails) and descends from root to a
// leaf, taking child_index(node) at each inner node and recording it in the
// path. Returns the leaf, which the caller enters. The path's steps are the
// observer's and insertion's, whose nodes are writable; a cursor only reads
// them.
template <typename ChildIndex>
const BPTreeNode *start_cursor(const BPTreeNode *root, const char *what,
                               BPTreeCursor **cursor, ChildIndex child_index) {
  auto *c =
      static_cast<BPTreeCursor *>(checked_malloc(sizeof(BPTreeCursor), what));
  c->path = c->inline_path;
  // The path's steps are insertion's, whose nodes are writable; a cursor
  // only reads them.
  const BPTreeNode *node = descend_recording(
      const_cast<BPTreeNode *>(root), child_index, &c->path_length, &c->path);
  *cursor = c;
  return node;
}

// A new cursor with a path of its own that holds the path_length steps of
// path: in its inline room, or in a heap array of that length alone, since a
// path never grows after the descent. what and path_what name the two blocks
// if their allocation fails.
BPTreeCursor *cursor_with_path(const char *what, const char *path_what,
                               const PathStep *path, int path_length) {
  auto *c =
      static_cast<BPTreeCursor *>(checked_malloc(sizeof(BPTreeCursor), what));
  c->path = path_length <= kInlinePathCapacity
                ? c->inline_path
                : checked_allocate_array<PathStep>(path_length, path_what);
  std::copy_n(path, path_length, c->path);
  c->path_length = path_length;
  return c;
}

// BPTreeCursor_init's cursor, without the report of its descent; returns the
// leaf it entered.
const BPTreeNode *cursor_for_key(const BPTreeNode *root, uint64_t key,
                                 const char *what, BPTreeCursor **cursor) {
  const BPTreeNode *leaf = start_cursor(root, what, cursor, toward(key));
  enter_leaf(
      *cursor, leaf,
      sorted_array_lower_bound_distinct(leaf->keys_length, leaf->keys, key));
  return leaf;
}

}  // namespace

namespace directory_index::bptree_internal {

BPTreeCursor *cursor_at(const BPTreeNode *root, const PathStep *path,
                        int path_length, const BPTreeNode *leaf, int index,
                        uint64_t key) {
  BPTreeCursor *cursor;
  if (leaf == nullptr) {
    cursor_for_key(root, key, "bptree_try_insert: cursor", &cursor);
  } else {
    cursor = cursor_with_path("bptree_try_insert: cursor",
                              "bptree_try_insert: path", path, path_length);
    enter_leaf(cursor, leaf, index);
  }
  return cursor;
}

}  // namespace directory_index::bptree_internal

BPTreeCursor *BPTreeCursor_init(const BPTreeNode *root, uint64_t key) {
  BPTreeCursor *cursor;
  const BPTreeNode *leaf =
      cursor_for_key(root, key, "BPTreeCursor_init: cursor", &cursor);
  const Observer observer = current_observer();
  if (observed(observer)) {
    notify_descent(observer, root, cursor->path, cursor->path_length, leaf,
                   key);
  }
  return cursor;
}

BPTreeCursor *BPTreeCursor_init_last(const BPTreeNode *root) {
  BPTreeCursor *cursor;
  const BPTreeNode *leaf = start_cursor(
      root, "BPTreeCursor_init_last: cursor", &cursor,
      [](const BPTreeNode *node) { return node->children_length - 1; });
  enter_leaf(cursor, leaf, leaf->keys_length);
  const Observer observer = current_observer();
  if (observed(observer)) {
    notify_descent(observer, root, cursor->path, cursor->path_length, leaf, 0);
  }
  return cursor;
}

bool BPTreeCursor_next(BPTreeCursor *cursor, uint64_t *key, uint64_t *data) {
  // Only an empty tree has an empty leaf, and entering a leaf from a
  // neighbour finds it non-empty, so this loops at most once.
  while (cursor->index >= cursor->length) {
    if (!cross_leaf<true>(cursor)) return false;
  }
  const int index = cursor->index++;
  if (key != nullptr) *key = cursor->keys[index];
  if (data != nullptr) *data = cursor->data[index];
  return true;
}

bool BPTreeCursor_prev(BPTreeCursor *cursor, uint64_t *key, uint64_t *data) {
  while (cursor->index <= 0) {
    if (!cross_leaf<false>(cursor)) return false;
  }
  const int index = --cursor->index;
  if (key != nullptr) *key = cursor->keys[index];
  if (data != nullptr) *data = cursor->data[index];
  return true;
}

int BPTreeCursor_next_span(BPTreeCursor *cursor, int limit,
                           const uint64_t **keys, const uint64_t **data) {
  if (limit < 1) return 0;
  while (cursor->index >= cursor->length) {
    if (!cross_leaf<true>(cursor)) return 0;
  }
  const int first = cursor->index;
  const int n = std::min(limit, cursor->length - first);
  cursor->index = first + n;
  *keys = cursor->keys + first;
  *data = cursor->data + first;
  return n;
}

int BPTreeCursor_prev_span(BPTreeCursor *cursor, int limit,
                           const uint64_t **keys, const uint64_t **data) {
  if (limit < 1) return 0;
  while (cursor->index <= 0) {
    if (!cross_leaf<false>(cursor)) return 0;
  }
  const int n = std::min(limit, cursor->index);
  cursor->index -= n;
  *keys = cursor->keys + cursor->index;
  *data = cursor->data + cursor->index;
  return n;
}

void BPTreeCursor_destroy(BPTreeCursor **cursor) {
  path_release((*cursor)->path, (*cursor)->inline_path);
  std::free(*cursor);
  *cursor = nullptr;
}

BPTreeCursor *BPTreeCursor_copy(const BPTreeCursor *cursor) {
  BPTreeCursor *copy =
      cursor_with_path("BPTreeCursor_copy: cursor", "BPTreeCursor_copy: path",
                       cursor->path, cursor->path_length);
  copy->keys = cursor->keys;
  copy->data = cursor->data;
  copy->length = cursor->length;
  copy->index = cursor->index;
  copy->first_leaf = cursor->first_leaf;
  copy->last_leaf = cursor->last_leaf;
  return copy;
}
