// explorer_ids: the id counter and the map from live nodes to their ids.
#include "explorer_ids.h"

#include <cstddef>

namespace {

// Calls visit(node) for each node below root, in pre-order.
template <typename Visit>
void preorder(const BPTreeNode *node, const Visit &visit) {
  visit(node);
  for (int i = 0; i < node->children_length; ++i) {
    preorder(node->children[i], visit);
  }
}

}  // namespace

void ExplorerNodeIds::renumber(const BPTreeNode *root) {
  ids_.clear();
  only_child_ = -1;
  preorder(root, [this](const BPTreeNode *node) { ids_[node] = next_++; });
}

void ExplorerNodeIds::on_index_event(const BPTreeEvent &event) {
  switch (event.kind) {
    case kBPTreeLeafSplit:
    case kBPTreeInnerSplit:
      ids_[event.sibling] = next_++;
      break;
    case kBPTreeGrow: {
      // The root object stays the root; its old contents moved to a new
      // left child, which keeps their identity.
      const BPTreeNode *left = event.node->children[0];
      ids_[left] = id(event.node);
      ids_[event.node] = next_++;
      break;
    }
    case kBPTreeMerge:
      // The right node is freed; its pointer may come back from a later
      // allocation, which an event or renumber names again before use.
      if (event.parent == event.root && event.parent->children_length == 1) {
        only_child_ = id(event.node);
      }
      break;
    case kBPTreeShrink:
      ids_[event.node] = only_child_;
      only_child_ = -1;
      break;
    default:
      break;
  }
}

int64_t ExplorerNodeIds::id(const BPTreeNode *node) const {
  const auto found = ids_.find(node);
  return found == ids_.end() ? -1 : found->second;
}

ExplorerNodeIds::Saved ExplorerNodeIds::save(const BPTreeNode *root) const {
  Saved saved{{}, next_, only_child_};
  preorder(root,
           [&](const BPTreeNode *node) { saved.ids.push_back(id(node)); });
  return saved;
}

void ExplorerNodeIds::restore(const BPTreeNode *copy, const Saved &saved) {
  ids_.clear();
  size_t at = 0;
  preorder(copy, [&](const BPTreeNode *node) { ids_[node] = saved.ids[at++]; });
  next_ = saved.next;
  only_child_ = saved.only_child;
}
