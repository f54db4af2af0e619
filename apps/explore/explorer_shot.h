// explorer_shot: a tree as one part of a step shows it, taken node by node
// while the index reports an event, with what the index is about to put into
// a node already in place, and each node's identity (explorer_ids.h). Shots
// are compared to mark what a step changed, and drawn by explorer_picture.
#ifndef DIRECTORY_INDEX_EXPLORER_SHOT_H_
#define DIRECTORY_INDEX_EXPLORER_SHOT_H_

#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "explorer_ids.h"

// A node as a part sees it: identity, place and contents, with what the
// index is about to put into it. A shot lists its nodes in pre-order.
struct NodeShot {
  // Null for the root that the growth after a root split is about to make:
  // it is drawn at the split already, holding the key that moves up, over
  // the two halves.
  const BPTreeNode *node;
  int64_t id;
  int depth;
  bool is_leaf;
  std::vector<uint64_t> keys;
  std::vector<const BPTreeNode *> children;
  std::vector<size_t> child_indices;  // the children's indices in the shot
};

using TreeShot = std::vector<NodeShot>;

// The tree below root as event (null: none) shows it, each node with its id
// in ids: what is pending in place, and over a split root and its new
// sibling the root that the growth will make.
TreeShot explorer_tree_shot(const BPTreeNode *root, const BPTreeEvent *event,
                            const ExplorerNodeIds &ids);

// Pre-order indices of the nodes of after that are not in before as they
// are: new ids, and old ones whose keys or children changed.
std::vector<size_t> explorer_changed_nodes(const TreeShot &before,
                                           const TreeShot &after);

// The pre-order index in shot of node, or -1 when it is not there (freed,
// or null for the root a growth will make: then the index of that root).
int64_t explorer_shot_index(const TreeShot &shot, const BPTreeNode *node);

// The pre-order indices in shot of nodes, in the order given, each once;
// nodes not in it are left out.
std::vector<size_t> explorer_shot_indices(
    const TreeShot &shot, const std::vector<const BPTreeNode *> &nodes);

#endif  // DIRECTORY_INDEX_EXPLORER_SHOT_H_
