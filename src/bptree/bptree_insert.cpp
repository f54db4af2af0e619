// Insertion: the descent to the leaf, the splits, and growth at the root.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdint>

#include "bptree_internal.h"

using namespace bptree_internal;

namespace {

// Stores key (with data in a leaf) at insertion_index of node, and
// previous_split_right_node, when not null, as the child right after it.
// insertion_index is lower_bound's index of key in node, found by the
// descent: the node is not searched again.
// REQUIRES: node has fewer than 2k keys.
void insert_non_full(BPTreeNode *node, int insertion_index, uint64_t key,
                     uint64_t data, BPTreeNode *previous_split_right_node) {
  array_insert_at_index(&node->keys_length, node->keys, insertion_index, key);
  if (node->is_leaf) {
    array_insert_at_index(&node->data_length, node->data, insertion_index,
                          data);
  }
  if (previous_split_right_node != nullptr) {
    array_insert_at_index_BPTreeNode(&node->children_length, node->children,
                                     insertion_index + 1,
                                     previous_split_right_node);
  }
}

// The key a split of the full node hands up when key arrives at
// insertion_index: the middle one of the node's 2k keys and key, taken
// before anything moves. A leaf keeps it as its right half's smallest key.
uint64_t middle_key(const BPTreeNode *node, int insertion_index, uint64_t key) {
  const int m = node->keys_length / 2;
  if (insertion_index < m) return node->keys[m - 1];
  if (insertion_index > m) return node->keys[m];
  return key;
}

// Splits a full leaf that is to take key at virtual_insertion_index (its
// lower_bound index, from the descent): node keeps the lowest k keys, the new
// *right_node the highest k + 1. Returns the separator, *right_node's
// smallest key, which stays in it (copied up).
uint64_t split_leaf(BPTreeNode *node, int virtual_insertion_index, uint64_t key,
                    uint64_t data, BPTreeNode **right_node) {
  const int m = node->keys_length / 2;
  BPTreeNode *right = *right_node = bptree_init(node->order);
  const uint64_t median_value = middle_key(node, virtual_insertion_index, key);
  if (virtual_insertion_index < m) {
    redistribute_keys(node, right, m - 1, m - 1);
    insert_non_full(node, virtual_insertion_index, key, data, nullptr);
  } else {
    redistribute_keys(node, right, m, m);
    insert_non_full(right, virtual_insertion_index - m, key, data, nullptr);
  }
  return median_value;
}

// Splits a full inner node that is to take key at virtual_insertion_index,
// the index of the child that split, with right_child_node to its right:
// each side ends with k keys and k + 1 children. Returns the middle one of
// the 2k + 1 keys, which goes to neither side (moved up).
uint64_t split_internal(BPTreeNode *node, int virtual_insertion_index,
                        uint64_t key, BPTreeNode *right_child_node,
                        BPTreeNode **right_node) {
  const int m = node->keys_length / 2;
  BPTreeNode *right = *right_node = bptree_init(node->order);
  node_set_kind(right, false);
  const uint64_t median_value = middle_key(node, virtual_insertion_index, key);
  if (virtual_insertion_index < m) {
    redistribute_keys(node, right, m - 1, m);
    redistribute_children(node, right, m, m);
    insert_non_full(node, virtual_insertion_index, key, 0, right_child_node);
  } else if (virtual_insertion_index > m) {
    redistribute_keys(node, right, m, m + 1);
    redistribute_children(node, right, m + 1, m + 1);
    insert_non_full(right, virtual_insertion_index - (m + 1), key, 0,
                    right_child_node);
  } else {
    redistribute_keys(node, right, m, m);
    redistribute_children(node, right, m + 1, m + 1);
    array_insert_at_index_BPTreeNode(&right->children_length, right->children,
                                     0, right_child_node);
  }
  return median_value;
}

// After the root has split into itself and split_right_node: moves the root's
// contents into a new left child and makes the root an inner node with the one
// key median_value over the two halves. The root keeps its identity.
void grow(BPTreeNode *root, uint64_t median_value,
          BPTreeNode *split_right_node) {
  BPTreeNode *left_node = bptree_init(root->order);
  node_set_kind(left_node, split_right_node->is_leaf);
  // The whole node moves, as in a merge: keys (with data values, in a leaf)
  // and children, leaving the root empty, so that it can place its arrays
  // as an inner node. Its data_length stays as it was: an inner node's data
  // are never read.
  const int data_length = root->data_length;
  redistribute_keys(root, left_node, 0, 0);
  redistribute_children(root, left_node, 0, 0);
  root->data_length = data_length;
  node_set_kind(root, false);
  array_append(&root->keys_length, root->keys, median_value);
  array_append_BPTreeNode(&root->children_length, root->children, left_node);
  array_append_BPTreeNode(&root->children_length, root->children,
                          split_right_node);
}

// Splits the full node that is to take key at insertion_index (and data, in a
// leaf; with previous_split_right_node to the right of key, in an inner node)
// and carries the separator up the path, splitting each full parent in turn,
// until a parent has room or the root has split and the tree has grown. Each
// parent takes the separator at the index of the child that split, which the
// descent recorded: on distinct keys that is lower_bound's index there.
template <bool kObserved>
void insert_full(Observer observer, BPTreeNode *root, int path_length,
                 const PathStep *path, BPTreeNode *node, int insertion_index,
                 uint64_t key, uint64_t data) {
  BPTreeNode *previous_split_right_node = nullptr;
  for (;;) {
    BPTreeNode *split_right_node;
    const uint64_t median_value =
        node->is_leaf
            ? split_leaf(node, insertion_index, key, data, &split_right_node)
            : split_internal(node, insertion_index, key,
                             previous_split_right_node, &split_right_node);
    if constexpr (kObserved) {
      const PathStep *parent_step =
          node == root ? nullptr : &path[path_length - 1];
      notify(observer,
             {.kind = node->is_leaf ? kBPTreeLeafSplit : kBPTreeInnerSplit,
              .root = root,
              .node = node,
              .sibling = split_right_node,
              .key = median_value,
              .pending_node = parent_step ? parent_step->node : nullptr,
              .pending_index = parent_step ? parent_step->child_index : -1,
              .pending_key = median_value,
              .pending_child = parent_step ? split_right_node : nullptr});
    }
    if (node == root) {
      grow(root, median_value, split_right_node);
      if constexpr (kObserved) {
        notify(observer, {.kind = kBPTreeGrow,
                          .root = root,
                          .node = root,
                          .key = median_value});
      }
      return;
    }
    const PathStep &parent = path[--path_length];
    if (!has_maximum_keys(parent.node)) {
      insert_non_full(parent.node, parent.child_index, median_value, 0,
                      split_right_node);
      return;
    }
    node = parent.node;
    insertion_index = parent.child_index;
    key = median_value;
    data = 0;
    previous_split_right_node = split_right_node;
  }
}

// The insertion, made by the compiler once for each caller's shape: kObserved
// reports each step to observer, and the other, which every caller without
// one runs, holds no trace of it; kReplace replaces a stored key's data
// value, which bptree_try_insert keeps. placed(path, path_length, leaf,
// index) is told, before the path is released, where key's entry stands:
// leaf is null when a split moved it, since the path then leads elsewhere.
template <bool kObserved, bool kReplace, typename Placed>
bool insert_key(Observer observer, BPTreeNode *root, uint64_t key,
                uint64_t data, Placed placed) {
  PathStep inline_path[kInlinePathCapacity];
  PathStep *path = inline_path;
  int path_length;
  BPTreeNode *leaf = find_leaf(root, key, &path_length, &path);

  // One search of the leaf serves both the lookup of a stored key and the
  // insertion, and the splits above reuse the descent's child indices.
  bool stored;
  const int index = locate(leaf, key, &stored);
  if constexpr (kObserved) {
    notify_descent(observer, root, path, path_length, leaf, key);
  }
  if (stored) {
    if constexpr (kReplace) {
      leaf->data[index] = data;  // A stored key keeps its place; one entry.
      if constexpr (kObserved) {
        notify_leaf_change(observer, kBPTreeReplace, root, leaf, key);
      }
    }
    placed(path, path_length, leaf, index);
  } else if (has_maximum_keys(leaf)) {
    if constexpr (kObserved) {
      notify(observer, {.kind = kBPTreePlace,
                        .root = root,
                        .node = leaf,
                        .key = key,
                        .pending_node = leaf,
                        .pending_index = index,
                        .pending_key = key});
    }
    insert_full<kObserved>(observer, root, path_length, path, leaf, index, key,
                           data);
    placed(path, path_length, nullptr, 0);
  } else {
    insert_non_full(leaf, index, key, data, nullptr);
    if constexpr (kObserved) {
      notify_leaf_change(observer, kBPTreePlace, root, leaf, key);
    }
    placed(path, path_length, leaf, index);
  }

  path_release(path, inline_path);
  return !stored;
}

}  // namespace

bool bptree_insert(BPTreeNode *root, uint64_t key, uint64_t data) {
  const auto nowhere = [](const PathStep *, int, const BPTreeNode *, int) {};
  const Observer observer = current_observer();
  return observed(observer)
             ? insert_key<true, true>(observer, root, key, data, nowhere)
             : insert_key<false, true>(observer, root, key, data, nowhere);
}

bool bptree_try_insert(BPTreeNode *root, uint64_t key, uint64_t data,
                       BPTreeCursor **cursor) {
  const auto placed = [root, key, cursor](const PathStep *path, int path_length,
                                          const BPTreeNode *leaf, int index) {
    if (cursor != nullptr) {
      *cursor = cursor_at(root, path, path_length, leaf, index, key);
    }
  };
  const Observer observer = current_observer();
  return observed(observer)
             ? insert_key<true, false>(observer, root, key, data, placed)
             : insert_key<false, false>(observer, root, key, data, placed);
}
