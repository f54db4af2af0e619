// Copying a tree: node by node, each block allocated as bptree_init
// allocates one, so that a copy is released by bptree_destroy like any tree.
#include <directory_index/bptree.h>

#include <cstring>

#include "bptree_internal.h"

using namespace bptree_internal;

namespace {

BPTreeNode *clone_node(const BPTreeNode *node) {
  BPTreeNode *copy = bptree_init(node->order);
  node_set_kind(copy, node->is_leaf);
  std::memcpy(copy->keys, node->keys,
              static_cast<size_t>(node->keys_length) * sizeof(uint64_t));
  copy->keys_length = node->keys_length;
  if (node->is_leaf) {
    std::memcpy(copy->data, node->data,
                static_cast<size_t>(node->data_length) * sizeof(uint64_t));
    copy->data_length = node->data_length;
    return copy;
  }
  for (int i = 0; i < node->children_length; ++i) {
    copy->children[i] = clone_node(node->children[i]);
  }
  copy->children_length = node->children_length;
  return copy;
}

}  // namespace

BPTreeNode *bptree_clone(const BPTreeNode *root) { return clone_node(root); }
