// explorer_shot: taking a tree's shot at an event, and comparing two shots.
#include "explorer_shot.h"

#include <algorithm>
#include <unordered_map>

namespace {

// Appends node and then its subtree to shot in pre-order, so a parent's index is lower than those
// of its descendants. Keys and children are copied, so pending entries go into the copy and the
// tree itself stays untouched.
void take_shot(const BPTreeNode *node, int depth, const BPTreeEvent *event,
               const ExplorerNodeIds &ids, TreeShot *shot) {
  // Kept as an index because the recursive calls push onto shot, which may reallocate it and leave
  // a reference to this entry dangling.
  const size_t index = shot->size();
  shot->push_back(
      {node,
       ids.id(node),
       depth,
       node->is_leaf,
       std::vector<uint64_t>(node->keys, node->keys + node->keys_length),
       std::vector<const BPTreeNode *>(node->children,
                                       node->children + node->children_length),
       {}});
  if (event != nullptr && node == event->pending_node) {
    NodeShot &taken = (*shot)[index];
    taken.keys.insert(taken.keys.begin() + event->pending_index,
                      event->pending_key);
    // A new child belongs just right of its separator: with keys [10 20 40], pending_index 2 and
    // pending_key 30, the keys become [10 20 30 40] and the child lands at position 3.
    if (event->pending_child != nullptr) {
      taken.children.insert(taken.children.begin() + event->pending_index + 1,
                            event->pending_child);
    }
  }
  // Read back from the shot, not from node, so that a pending child is visited too; copied because
  // shot grows during the loop.
  const std::vector<const BPTreeNode *> children = (*shot)[index].children;
  for (const BPTreeNode *child : children) {
    (*shot)[index].child_indices.push_back(shot->size());
    take_shot(child, depth + 1, event, ids, shot);
  }
}

// A split with no pending_node has no parent waiting for the separator, which means that the root
// itself split.
bool splits_the_root(const BPTreeEvent *event) {
  return event != nullptr &&
         (event->kind == kBPTreeLeafSplit ||
          event->kind == kBPTreeInnerSplit) &&
         event->pending_node == nullptr;
}

}  // namespace

TreeShot explorer_tree_shot(const BPTreeNode *root, const BPTreeEvent *event,
                            const ExplorerNodeIds &ids) {
  TreeShot shot;
  if (!splits_the_root(event)) {
    take_shot(root, 0, event, ids, &shot);
    return shot;
  }
  // The id that the growth will give the root object, whose old contents
  // (the left half) keep its present id.
  shot.push_back({nullptr,
                  ids.next(),
                  0,
                  false,
                  {event->key},
                  {root, event->sibling},
                  {}});
  shot[0].child_indices.push_back(shot.size());
  take_shot(root, 1, event, ids, &shot);
  // Read only after the left half is in: if that half has 3 nodes, they take indices 1 to 3 and
  // the sibling gets 4.
  shot[0].child_indices.push_back(shot.size());
  take_shot(event->sibling, 1, event, ids, &shot);
  return shot;
}

std::vector<size_t> explorer_changed_nodes(const TreeShot &before,
                                           const TreeShot &after) {
  std::unordered_map<int64_t, size_t> old;
  for (size_t i = 0; i < before.size(); ++i) old[before[i].id] = i;
  // Children are compared by id because pre-order indices shift whenever a node appears or
  // vanishes earlier in the tree.
  const auto child_ids = [](const TreeShot &shot, const NodeShot &node) {
    std::vector<int64_t> ids;
    for (size_t child : node.child_indices) ids.push_back(shot[child].id);
    return ids;
  };
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i) {
    const auto found = old.find(after[i].id);
    if (found == old.end()) {
      changed.push_back(i);
      continue;
    }
    const NodeShot &was = before[found->second];
    if (was.is_leaf != after[i].is_leaf || was.keys != after[i].keys ||
        child_ids(before, was) != child_ids(after, after[i])) {
      changed.push_back(i);
    }
  }
  return changed;
}

int64_t explorer_shot_index(const TreeShot &shot, const BPTreeNode *node) {
  for (size_t i = 0; i < shot.size(); ++i) {
    if (shot[i].node == node) return static_cast<int64_t>(i);
  }
  return -1;
}

std::vector<size_t> explorer_shot_indices(
    const TreeShot &shot, const std::vector<const BPTreeNode *> &nodes) {
  std::vector<size_t> indices;
  for (const BPTreeNode *node : nodes) {
    const int64_t index = explorer_shot_index(shot, node);
    if (index < 0) continue;
    const size_t at = static_cast<size_t>(index);
    // Keeps the first occurrence, so nodes found at 4, 1, 4 give [4, 1].
    if (std::find(indices.begin(), indices.end(), at) == indices.end()) {
      indices.push_back(at);
    }
  }
  return indices;
}
