// Deletion: the descent that records each child index taken, the separator
// that names a deleted subtree minimum, borrowing and merging on the way back
// up, and the root's collapse. The rule is stated in bptree.h.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdint>
#include <type_traits>

#include "bptree_internal.h"

using namespace bptree_internal;

namespace {

void delete_entry(BPTreeNode *node, int index) {
  array_delete_at_index(&node->keys_length, node->keys, index);
  if (node->is_leaf)
    array_delete_at_index(&node->data_length, node->data, index);
}

// The siblings of parent's child i, as the rule sees them.
struct Siblings {
  BPTreeNode *left;   // child i - 1, or null
  BPTreeNode *right;  // child i + 1, or null
};

Siblings siblings_of(BPTreeNode *parent, int i) {
  return {i > 0 ? parent->children[i - 1] : nullptr,
          i + 1 < parent->children_length ? parent->children[i + 1] : nullptr};
}

bool can_spare(const BPTreeNode *node) {
  return node != nullptr && node->keys_length > node->order;
}

// node, parent's child i, takes the left sibling's last entry. In a leaf the
// entry moves, and bptree_delete then sets the separator to node's new
// smallest key, as it does after every change to a leaf's first entry; in an
// inner node the separator comes down, the sibling's last key goes up, and
// its last child moves across.
void borrow_from_left(BPTreeNode *parent, int i, BPTreeNode *node,
                      BPTreeNode *left) {
  const int last = left->keys_length - 1;
  if (node->is_leaf) {
    array_insert_at_index(&node->keys_length, node->keys, 0, left->keys[last]);
    array_insert_at_index(&node->data_length, node->data, 0, left->data[last]);
  } else {
    array_insert_at_index(&node->keys_length, node->keys, 0,
                          parent->keys[i - 1]);
    array_insert_at_index_BPTreeNode(&node->children_length, node->children, 0,
                                     left->children[last + 1]);
    parent->keys[i - 1] = left->keys[last];
    array_delete_at_index_BPTreeNode(&left->children_length, left->children,
                                     last + 1);
  }
  delete_entry(left, last);
}

// The mirror of borrow_from_left with the right sibling's first entry.
void borrow_from_right(BPTreeNode *parent, int i, BPTreeNode *node,
                       BPTreeNode *right) {
  if (node->is_leaf) {
    array_append(&node->keys_length, node->keys, right->keys[0]);
    array_append(&node->data_length, node->data, right->data[0]);
    delete_entry(right, 0);
    parent->keys[i] = right->keys[0];
  } else {
    array_append(&node->keys_length, node->keys, parent->keys[i]);
    array_append_BPTreeNode(&node->children_length, node->children,
                            right->children[0]);
    parent->keys[i] = right->keys[0];
    delete_entry(right, 0);
    array_delete_at_index_BPTreeNode(&right->children_length, right->children,
                                     0);
  }
}

// Moves everything of right, parent's child i + 1, to the end of left, its
// child i, and frees right. An inner merge brings their separator down
// between the two halves; in both cases it leaves the parent.
void merge(BPTreeNode *parent, int i, BPTreeNode *left, BPTreeNode *right) {
  if (!left->is_leaf) {
    array_append(&left->keys_length, left->keys, parent->keys[i]);
  }
  redistribute_keys(right, left, 0, 0);
  redistribute_children(right, left, 0, 0);
  array_delete_at_index(&parent->keys_length, parent->keys, i);
  array_delete_at_index_BPTreeNode(&parent->children_length, parent->children,
                                   i + 1);
  node_free(right);
}

// Restores the minimum fill of node, parent's child i, which holds k - 1
// keys. Returns node when it still exists afterwards, null when it was merged
// into its left sibling. kObserved: stores what it did in *done, which the
// caller reports once the rule's separator is set.
template <bool kObserved, typename Done>
BPTreeNode *rebalance(BPTreeNode *parent, int i, BPTreeNode *node, Done *done) {
  const Siblings siblings = siblings_of(parent, i);
  if (can_spare(siblings.left)) {
    borrow_from_left(parent, i, node, siblings.left);
    if constexpr (kObserved) {
      *done = {.kind = kBPTreeBorrow,
               .node = node,
               .parent = parent,
               .child_index = i,
               .side = -1};
    }
  } else if (can_spare(siblings.right)) {
    borrow_from_right(parent, i, node, siblings.right);
    if constexpr (kObserved) {
      *done = {.kind = kBPTreeBorrow,
               .node = node,
               .parent = parent,
               .child_index = i,
               .side = 1};
    }
  } else if (siblings.left != nullptr) {
    if constexpr (kObserved) {
      *done = {.kind = kBPTreeMerge,
               .node = siblings.left,
               .parent = parent,
               .child_index = i - 1,
               .side = -1,
               .key = parent->keys[i - 1]};
    }
    merge(parent, i - 1, siblings.left, node);
    return nullptr;
  } else {
    if constexpr (kObserved) {
      *done = {.kind = kBPTreeMerge,
               .node = node,
               .parent = parent,
               .child_index = i,
               .side = 1,
               .key = parent->keys[i]};
    }
    merge(parent, i, node, siblings.right);
  }
  return node;
}

// The root, an inner node left with a single child, takes that child's
// contents and frees it: the tree is one level lower.
void collapse_root(BPTreeNode *root) {
  BPTreeNode *child = root->children[0];
  root->keys_length = 0;
  root->data_length = 0;
  root->children_length = 0;
  // Empty now, the root places its arrays as the child's kind reads them.
  node_set_kind(root, child->is_leaf);
  redistribute_keys(child, root, 0, 0);
  redistribute_children(child, root, 0, 0);
  node_free(child);
}

// The deletion, made twice by the compiler: kObserved reports each step to
// observer, and the other, which every caller without one runs, holds no
// trace of it.
template <bool kObserved>
bool delete_key(Observer observer, BPTreeNode *root, uint64_t key) {
  PathStep inline_path[kInlinePathCapacity];
  PathStep *path = inline_path;
  int path_length = 0;
  // The step whose node holds key as a separator, keys[child_index - 1]; the
  // descent rule passes to its right, so at most one such step exists.
  int separator_step = -1;

  BPTreeNode *node = descend_recording(
      root,
      [&](const BPTreeNode *inner) {
        bool is_separator;
        const int child_index = child_index_for(inner, key, &is_separator);
        if (is_separator) separator_step = path_length;
        return child_index;
      },
      &path_length, &path);

  bool stored;
  const int index = locate(node, key, &stored);
  if constexpr (kObserved) {
    notify_descent(observer, root, path, path_length, node, key);
  }
  if (stored) {
    delete_entry(node, index);
    // A leaf below the root holds at least k - 1 >= 0 keys now.
    if (kObserved && path_length == 0) {
      notify_leaf_change(observer, kBPTreeRemove, root, node, key);
    }
    if (path_length > 0) {
      const PathStep &parent = path[path_length - 1];
      BPTreeNode *leaf = node;
      const bool short_of_keys = leaf->keys_length < leaf->order;
      // What a rebalance did, kept for the observer alone.
      [[maybe_unused]] std::conditional_t<kObserved, BPTreeEvent, char> done;
      if (short_of_keys) {
        if constexpr (kObserved) {
          notify_leaf_change(observer, kBPTreeRemove, root, leaf, key);
        }
        leaf =
            rebalance<kObserved>(parent.node, parent.child_index, leaf, &done);
      }
      // The leaf's smallest key can have changed only when the deleted entry
      // was its first or the leaf was rebalanced: a borrow from the left puts
      // a new first key in front, and an emptied leaf (order 1) takes its
      // first key from the right, by a borrow or a merge. Then the separator
      // to its left follows: in the parent or, for a first child, in the one
      // step that named key. Otherwise it equals the smallest key already,
      // and nothing is written.
      if (leaf != nullptr && (index == 0 || short_of_keys)) {
        if (parent.child_index > 0) {
          parent.node->keys[parent.child_index - 1] = leaf->keys[0];
        } else if (separator_step >= 0) {
          const PathStep &named = path[separator_step];
          named.node->keys[named.child_index - 1] = leaf->keys[0];
        }
      }
      // The removal is shown with its separator set, unless the leaf fell
      // short: then before the borrow or merge, which is shown here.
      if constexpr (kObserved) {
        if (short_of_keys) {
          done.root = root;
          notify(observer, done);
        } else {
          notify_leaf_change(observer, kBPTreeRemove, root, leaf, key);
        }
      }
      for (int level = path_length - 1; level > 0; --level) {
        BPTreeNode *inner = path[level].node;
        if (inner->keys_length >= inner->order) break;
        rebalance<kObserved>(path[level - 1].node, path[level - 1].child_index,
                             inner, &done);
        if constexpr (kObserved) {
          done.root = root;
          notify(observer, done);
        }
      }
      if (root->keys_length == 0) {
        collapse_root(root);
        if constexpr (kObserved) {
          notify(observer, {.kind = kBPTreeShrink, .root = root, .node = root});
        }
      }
    }
  }

  path_release(path, inline_path);
  return stored;
}

}  // namespace

bool bptree_delete(BPTreeNode *root, uint64_t key) {
  const Observer observer = current_observer();
  return observed(observer) ? delete_key<true>(observer, root, key)
                            : delete_key<false>(observer, root, key);
}
