// explorer_shot: taking a tree's shot at an event, and comparing two shots.
#include "explorer_shot.h"

#include <algorithm>
#include <map>

namespace {

void take_shot(const BPTreeNode *node, int depth, const BPTreeEvent *event,
               TreeShot *shot) {
  const size_t id = shot->size();
  shot->push_back(
      {node,
       depth,
       node->is_leaf,
       std::vector<uint64_t>(node->keys, node->keys + node->keys_length),
       std::vector<const BPTreeNode *>(node->children,
                                       node->children + node->children_length),
       {}});
  if (event != nullptr && node == event->pending_node) {
    NodeShot &taken = (*shot)[id];
    taken.keys.insert(taken.keys.begin() + event->pending_index,
                      event->pending_key);
    if (event->pending_child != nullptr) {
      taken.children.insert(taken.children.begin() + event->pending_index + 1,
                            event->pending_child);
    }
  }
  const std::vector<const BPTreeNode *> children = (*shot)[id].children;
  for (const BPTreeNode *child : children) {
    (*shot)[id].child_ids.push_back(shot->size());
    take_shot(child, depth + 1, event, shot);
  }
}

}  // namespace

TreeShot explorer_tree_shot(const BPTreeNode *root, const BPTreeEvent *event) {
  TreeShot shot;
  take_shot(root, 0, event, &shot);
  if (event != nullptr &&
      (event->kind == kBPTreeLeafSplit || event->kind == kBPTreeInnerSplit) &&
      event->pending_node == nullptr) {
    take_shot(event->sibling, 0, event, &shot);
  }
  return shot;
}

std::vector<size_t> explorer_changed_nodes(const TreeShot &before,
                                           const TreeShot &after) {
  std::map<const BPTreeNode *, const NodeShot *> old;
  for (const NodeShot &shot : before) old[shot.node] = &shot;
  std::vector<size_t> changed;
  for (size_t i = 0; i < after.size(); ++i) {
    const auto found = old.find(after[i].node);
    if (found == old.end() || !found->second->same_as(after[i])) {
      changed.push_back(i);
    }
  }
  return changed;
}

std::vector<size_t> explorer_shot_indices(
    const TreeShot &shot, const std::vector<const BPTreeNode *> &nodes) {
  std::vector<size_t> ids;
  for (const BPTreeNode *node : nodes) {
    for (size_t i = 0; i < shot.size(); ++i) {
      if (shot[i].node == node) {
        if (std::find(ids.begin(), ids.end(), i) == ids.end()) ids.push_back(i);
        break;
      }
    }
  }
  return ids;
}
