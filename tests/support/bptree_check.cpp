#include "bptree_check.h"

#include <optional>
#include <sstream>

namespace {

std::string describe(const BPTreeNode *node) {
  std::ostringstream out;
  out << "node [";
  for (int i = 0; i < node->keys_length; ++i) {
    out << (i ? ", " : "") << node->keys[i];
  }
  out << "]";
  return out.str();
}

struct Checker {
  explicit Checker(int tree_order) : order(tree_order) {}

  int order;
  int leaf_depth = -1;
  std::string error;

  bool fail(const BPTreeNode *node, const std::string &what) {
    if (error.empty()) error = what + " at " + describe(node);
    return false;
  }

  // Every key of the subtree lies in [low, high); a present low must be the
  // subtree's smallest key (the separator rule).
  bool check(const BPTreeNode *node, int depth, bool is_root,
             std::optional<uint64_t> low, std::optional<uint64_t> high) {
    if (node->order != order) return fail(node, "order differs from root's");
    if (node->keys_length < (is_root ? 0 : order) ||
        node->keys_length > 2 * order) {
      return fail(node, "key count outside order ... 2 * order");
    }
    for (int i = 1; i < node->keys_length; ++i) {
      if (node->keys[i - 1] >= node->keys[i]) {
        return fail(node, "keys not strictly ascending");
      }
    }
    for (int i = 0; i < node->keys_length; ++i) {
      if ((low && node->keys[i] < *low) || (high && node->keys[i] >= *high)) {
        return fail(node, "key outside the bounds its parent sets");
      }
    }
    if (node->is_leaf) {
      if (node->children_length != 0) return fail(node, "leaf with children");
      if (node->data_length != node->keys_length) {
        return fail(node, "leaf data_length differs from keys_length");
      }
      if (leaf_depth < 0) leaf_depth = depth;
      if (depth != leaf_depth) return fail(node, "leaves at different depths");
      if (low && !is_root &&
          (node->keys_length == 0 || node->keys[0] != *low)) {
        return fail(node, "separator is not the smallest key to its right");
      }
      return true;
    }
    if (node->children_length != node->keys_length + 1) {
      return fail(node, "inner node without one child more than keys");
    }
    for (int i = 0; i < node->children_length; ++i) {
      std::optional<uint64_t> child_low = i == 0 ? low : node->keys[i - 1];
      std::optional<uint64_t> child_high =
          i == node->keys_length ? high : node->keys[i];
      if (!check(node->children[i], depth + 1, false, child_low, child_high)) {
        return false;
      }
    }
    return true;
  }
};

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

std::string bptree_check(const BPTreeNode *root) {
  if (root == nullptr) return "null root";
  Checker checker(root->order);
  checker.check(root, 0, true, std::nullopt, std::nullopt);
  return checker.error;
}

std::vector<std::pair<uint64_t, uint64_t>> bptree_entries(
    const BPTreeNode *root) {
  std::vector<std::pair<uint64_t, uint64_t>> entries;
  collect(root, &entries);
  return entries;
}
