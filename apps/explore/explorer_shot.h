// explorer_shot: a tree as one part of a step shows it, taken node by node
// while the index reports an event, with what the index is about to put into
// a node already in place. Shots are compared to mark what a step changed,
// and drawn by explorer_picture.
#ifndef DIRECTORY_INDEX_EXPLORER_SHOT_H_
#define DIRECTORY_INDEX_EXPLORER_SHOT_H_

#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <vector>

// A node as a part sees it: identity, place and contents, with what the
// index is about to put into it. Nodes are listed in pre-order, the order in
// which bptree_print_dot numbers them n0, n1, ...
struct NodeShot {
  const BPTreeNode *node;
  int depth;
  bool is_leaf;
  std::vector<uint64_t> keys;
  std::vector<const BPTreeNode *> children;
  std::vector<size_t> child_ids;  // the children's indices in the shot

  bool same_as(const NodeShot &other) const {
    return is_leaf == other.is_leaf && keys == other.keys &&
           children == other.children;
  }
};

using TreeShot = std::vector<NodeShot>;

// The tree below root as event (null: none) shows it: what is pending in
// place, and a split root's new sibling, which has no parent yet, beside it.
TreeShot explorer_tree_shot(const BPTreeNode *root,
                            const BPTreeEvent *event = nullptr);

// Pre-order indices of the nodes of after that are not in before as they
// are: new nodes, and old ones whose keys or children changed.
std::vector<size_t> explorer_changed_nodes(const TreeShot &before,
                                           const TreeShot &after);

// The pre-order indices in shot of nodes, in the order given, each once;
// nodes not in it (freed, or not drawn) are left out.
std::vector<size_t> explorer_shot_indices(
    const TreeShot &shot, const std::vector<const BPTreeNode *> &nodes);

#endif  // DIRECTORY_INDEX_EXPLORER_SHOT_H_
