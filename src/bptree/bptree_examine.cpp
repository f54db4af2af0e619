// Examination: stats and the invariant check. Both read the tree and change
// nothing.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "bptree_internal.h"

using namespace bptree_internal;

namespace {

void add_stats(const BPTreeNode *node, int depth, BPTreeStats *stats) {
  if (depth > stats->height) stats->height = depth;
  stats->heap_bytes += node_heap_bytes(node->order);
  if (node->is_leaf) {
    ++stats->leaves;
    stats->entries += node->keys_length;
    return;
  }
  ++stats->inner_nodes;
  for (int i = 0; i < node->children_length; ++i) {
    add_stats(node->children[i], depth + 1, stats);
  }
}

// One step of the path from the root to the node being checked, kept on the
// call stack: the message names a node by the child indices that reach it.
struct VerifyStep {
  const VerifyStep *parent;  // null at the root
  int child_index;
};

// Appends to a message buffer, cutting what does not fit; never writes past
// size, and keeps the text terminated. Invariant: 0 <= used <= size - 1, so
// the text and its terminator always fit.
struct MessageWriter {
  char *out;  // null when no message is wanted
  int size;
  int used;

  void append(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list arguments;
    va_start(arguments, format);
    append_list(format, arguments);
    va_end(arguments);
  }

  void append_list(const char *format, va_list arguments)
      __attribute__((format(printf, 2, 0))) {
    if (out == nullptr) return;
    const int wanted = std::vsnprintf(
        out + used, static_cast<size_t>(size - used), format, arguments);
    // vsnprintf is negative only for an encoding error, which these
    // formats cannot make.
    used += std::clamp(wanted, 0, size - 1 - used);
  }

  void append_path(const VerifyStep *step) {
    if (step->parent == nullptr) {
      append("root");
      return;
    }
    append_path(step->parent);
    append(".%d", step->child_index);
  }
};

struct Verifier {
  int order;
  int leaf_depth;  // -1 until the first leaf is met
  MessageWriter writer;

  bool fail(const VerifyStep *step, const char *format, ...)
      __attribute__((format(printf, 3, 4))) {
    writer.append("node ");
    writer.append_path(step);
    writer.append(": ");
    va_list arguments;
    va_start(arguments, format);
    writer.append_list(format, arguments);
    va_end(arguments);
    return false;
  }

  // Every key of the subtree lies in [low, high) where present; a present
  // low is a separator and must be the subtree's smallest key. Lengths are
  // checked against the capacities before any element is read.
  bool check(const BPTreeNode *node, const VerifyStep *step, int depth,
             const uint64_t *low, const uint64_t *high) {
    const bool is_root = step->parent == nullptr;
    if (node->order != order) {
      return fail(step, "order %d differs from the root's %d", node->order,
                  order);
    }
    const int most = 2 * order;
    if (node->keys_length < 0 || node->keys_length > most) {
      return fail(step, "keys_length %d outside 0 ... %d", node->keys_length,
                  most);
    }
    if (!is_root && node->keys_length < order) {
      return fail(step, "holds %d keys, fewer than the order %d",
                  node->keys_length, order);
    }
    for (int i = 1; i < node->keys_length; ++i) {
      if (node->keys[i - 1] >= node->keys[i]) {
        return fail(step, "keys %d and %d do not strictly ascend", i - 1, i);
      }
    }
    for (int i = 0; i < node->keys_length; ++i) {
      if ((low != nullptr && node->keys[i] < *low) ||
          (high != nullptr && node->keys[i] >= *high)) {
        return fail(step, "key %d lies outside the range its parent sets", i);
      }
    }
    if (node->is_leaf) return check_leaf(node, step, depth, low);

    if (node->keys_length < 1) return fail(step, "inner node without keys");
    if (node->children_length != node->keys_length + 1) {
      return fail(step, "children_length %d is not keys_length + 1 = %d",
                  node->children_length, node->keys_length + 1);
    }
    for (int i = 0; i < node->children_length; ++i) {
      const VerifyStep child_step{step, i};
      if (node->children[i] == nullptr) return fail(&child_step, "is null");
      const uint64_t *child_low = i == 0 ? low : &node->keys[i - 1];
      const uint64_t *child_high =
          i == node->keys_length ? high : &node->keys[i];
      if (!check(node->children[i], &child_step, depth + 1, child_low,
                 child_high)) {
        return false;
      }
    }
    return true;
  }

  bool check_leaf(const BPTreeNode *node, const VerifyStep *step, int depth,
                  const uint64_t *low) {
    if (node->children_length != 0) {
      return fail(step, "leaf with children_length %d", node->children_length);
    }
    if (node->data_length != node->keys_length) {
      return fail(step, "leaf with data_length %d, keys_length %d",
                  node->data_length, node->keys_length);
    }
    if (leaf_depth < 0) leaf_depth = depth;
    if (depth != leaf_depth) {
      return fail(step, "leaf at depth %d, the first leaf at depth %d", depth,
                  leaf_depth);
    }
    // A leaf that is the first of a separator's right subtree holds the
    // separator as its smallest key.
    if (low != nullptr && node->keys[0] != *low) {
      return fail(step,
                  "separator %" PRIu64
                  " is not the smallest key of the subtree to its right",
                  *low);
    }
    return true;
  }
};

}  // namespace

void bptree_stats(const BPTreeNode *root, BPTreeStats *stats) {
  *stats = BPTreeStats{0, 0, 0, 0, 0};
  add_stats(root, 1, stats);
}

bool bptree_verify(const BPTreeNode *root, char *message, int message_size) {
  const bool wants_message = message != nullptr && message_size >= 1;
  Verifier verifier{
      root->order, -1, {wants_message ? message : nullptr, message_size, 0}};
  if (wants_message) message[0] = '\0';
  const VerifyStep root_step{nullptr, 0};
  if (root->order < 1 || root->order > kMaxOrder) {
    return verifier.fail(&root_step, "order %d outside 1 ... %d", root->order,
                         kMaxOrder);
  }
  return verifier.check(root, &root_step, 0, nullptr, nullptr);
}
