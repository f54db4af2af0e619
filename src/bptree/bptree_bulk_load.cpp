// Bottom-up construction from sorted entries: each level is built whole over
// the one below it, so no node ever splits.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bptree_builder.h"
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

// The first pointers' room when the count is not trusted: a stream that
// promises a billion entries and ends gets no more than it delivered.
constexpr int64_t kFirstCapacity = 64;

}  // namespace

namespace directory_index::bptree_internal {

BulkBuilder::BulkBuilder(int order, int64_t total, bool reserve)
    : order_(order),
      total_(total),
      leaves_total_(groups_needed(total, 2 * static_cast<int64_t>(order))) {
  capacity_ = reserve || leaves_total_ < kFirstCapacity ? leaves_total_
                                                        : kFirstCapacity;
  nodes_ = checked_allocate_array<BPTreeNode *>(capacity_,
                                                "bptree_bulk_load: nodes");
  smallest_ = checked_allocate_array<uint64_t>(
      capacity_, "bptree_bulk_load: smallest keys");
}

BulkBuilder::~BulkBuilder() {
  if (nodes_ == nullptr) return;
  for (int64_t i = 0; i < made_; ++i) node_free(nodes_[i]);
  std::free(nodes_);
  std::free(smallest_);
}

void BulkBuilder::close_leaf() {
  leaf_->keys_length = leaf_length_;
  leaf_->data_length = leaf_length_;
  smallest_[made_ - 1] = leaf_->keys[0];
}

void BulkBuilder::start_leaf() {
  if (leaf_ != nullptr) close_leaf();
  if (made_ == capacity_) {
    // Doubling, never past the leaves the count takes: the pointers held are
    // at most twice the leaves made, as are their smallest keys.
    const int64_t doubled = 2 * capacity_;
    const int64_t grown = doubled < leaves_total_ ? doubled : leaves_total_;
    auto **more =
        checked_allocate_array<BPTreeNode *>(grown, "bptree_bulk_load: nodes");
    std::memcpy(more, nodes_, static_cast<size_t>(made_) * sizeof *more);
    std::free(nodes_);
    nodes_ = more;
    auto *more_smallest = checked_allocate_array<uint64_t>(
        grown, "bptree_bulk_load: smallest keys");
    std::memcpy(more_smallest, smallest_,
                static_cast<size_t>(made_) * sizeof *more_smallest);
    std::free(smallest_);
    smallest_ = more_smallest;
    capacity_ = grown;
  }
  leaf_ = bptree_init(order_);
  nodes_[made_] = leaf_;
  // leaves_total_ <= total_, so every leaf gets a key at least.
  leaf_size_ = static_cast<int>(group_size(total_, leaves_total_, made_));
  leaf_length_ = 0;
  ++made_;
}

BPTreeNode *BulkBuilder::finish() {
  if (total_ == 0) return bptree_init(order_);
  close_leaf();

  // One level of nodes at a time, each with the smallest key below it, which
  // becomes a separator in the level above. A level is built over the one
  // below in place: node p of the new level is made from nodes at index >= p.
  int64_t count = made_;
  uint64_t *smallest = smallest_;

  const int64_t child_capacity = 2 * static_cast<int64_t>(order_) + 1;
  while (count > 1) {
    const int64_t parents = groups_needed(count, child_capacity);
    int64_t first = 0;
    for (int64_t p = 0; p < parents; ++p) {
      const int64_t size = group_size(count, parents, p);
      BPTreeNode *parent = bptree_init(order_);
      node_set_kind(parent, false);
      const uint64_t parent_smallest = smallest[first];
      for (int64_t c = first; c < first + size; ++c) {
        if (c > first) {
          array_append(&parent->keys_length, parent->keys, smallest[c]);
        }
        array_append_BPTreeNode(&parent->children_length, parent->children,
                                nodes_[c]);
      }
      nodes_[p] = parent;
      smallest[p] = parent_smallest;
      first += size;
    }
    count = parents;
  }

  BPTreeNode *root = nodes_[0];
  std::free(smallest_);
  smallest_ = nullptr;
  std::free(nodes_);
  nodes_ = nullptr;  // the tree is the caller's now
  return root;
}

}  // namespace directory_index::bptree_internal

BPTreeNode *bptree_bulk_load(int order, const uint64_t *keys,
                             const uint64_t *data, int64_t length) {
  check_order("bptree_bulk_load", order);
  if (length < 0) return nullptr;
  for (int64_t i = 1; i < length; ++i) {
    if (keys[i - 1] >= keys[i]) return nullptr;
  }
  BulkBuilder builder(order, length, true);
  for (int64_t i = 0; i < length;) {
    const BulkBuilder::Room room = builder.room();
    const int64_t n = room.length < length - i ? room.length : length - i;
    std::memcpy(room.keys, keys + i, static_cast<size_t>(n) * sizeof *keys);
    std::memcpy(room.data, data + i, static_cast<size_t>(n) * sizeof *data);
    builder.filled(static_cast<int>(n));
    i += n;
  }
  return builder.finish();
}
