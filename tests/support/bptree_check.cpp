#include "bptree_check.h"

namespace {

void collect(const BPTreeNode *node,
             std::vector<std::pair<uint64_t, uint64_t>> *entries) {
  if (node->is_leaf) {
    for (int i = 0; i < node->keys_length; ++i) {
      entries->emplace_back(node->keys[i], node->data[i]);
    }
    return;
  }
  for (int i = 0; i < node->children_length; ++i) {
    collect(node->children[i], entries);
  }
}

}  // namespace

std::string bptree_violation(BPTreeNode *root) {
  char message[256];
  if (bptree_verify(root, message, sizeof message)) return "";
  return message;
}

std::vector<std::pair<uint64_t, uint64_t>> bptree_entries(
    const BPTreeNode *root) {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  collect(root, &entries);
  return entries;
}
