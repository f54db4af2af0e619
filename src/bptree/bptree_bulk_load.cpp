// Bottom-up construction from sorted entries: each level is built whole over
// the one below it, so no node ever splits.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdint>
#include <cstdlib>

#include "bptree_internal.h"
#include "checked_alloc.h"

using namespace bptree_internal;

namespace {

// The size of group g when total items are spread over groups in order, as
// evenly as possible, the first (total mod groups) taking one more.
int64_t group_size(int64_t total, int64_t groups, int64_t g) {
  return total / groups + (g < total % groups ? 1 : 0);
}

int64_t groups_needed(int64_t total, int64_t capacity) {
  return (total + capacity - 1) / capacity;
}

}  // namespace

BPTreeNode *bptree_bulk_load(int order, const uint64_t *keys,
                             const uint64_t *data, int64_t length) {
  check_order("bptree_bulk_load", order);
  if (length < 0) return nullptr;
  for (int64_t i = 1; i < length; ++i) {
    if (keys[i - 1] >= keys[i]) return nullptr;
  }

  if (length == 0) return bptree_init(order);

  const int64_t leaf_capacity = 2 * static_cast<int64_t>(order);
  int64_t count = groups_needed(length, leaf_capacity);
  // One level of nodes at a time, each with the smallest key below it, which
  // becomes a separator in the level above. A level is built over the one
  // below in place: node p of the new level is made from nodes at index >= p.
  auto **nodes =
      checked_allocate_array<BPTreeNode *>(count, "bptree_bulk_load: nodes");
  auto *smallest = checked_allocate_array<uint64_t>(
      count, "bptree_bulk_load: smallest keys");

  int64_t next = 0;
  for (int64_t g = 0; g < count; ++g) {
    BPTreeNode *leaf = bptree_init(order);
    // count <= length, so every leaf gets a key at least.
    const int64_t size = group_size(length, count, g);
    for (int64_t j = 0; j < size; ++j, ++next) {
      array_append(&leaf->keys_length, leaf->keys, keys[next]);
      array_append(&leaf->data_length, leaf->data, data[next]);
    }
    nodes[g] = leaf;
    smallest[g] = leaf->keys[0];
  }

  while (count > 1) {
    const int64_t parents = groups_needed(count, leaf_capacity + 1);
    int64_t first = 0;
    for (int64_t p = 0; p < parents; ++p) {
      const int64_t size = group_size(count, parents, p);
      BPTreeNode *parent = bptree_init(order);
      node_set_kind(parent, false);
      const uint64_t parent_smallest = smallest[first];
      for (int64_t c = first; c < first + size; ++c) {
        if (c > first) {
          array_append(&parent->keys_length, parent->keys, smallest[c]);
        }
        array_append_BPTreeNode(&parent->children_length, parent->children,
                                nodes[c]);
      }
      nodes[p] = parent;
      smallest[p] = parent_smallest;
      first += size;
    }
    count = parents;
  }

  BPTreeNode *root = nodes[0];
  std::free(nodes);
  std::free(smallest);
  return root;
}
