// The bottom-up construction behind bptree_bulk_load, for the callers inside
// the library that have their entries one at a time rather than in two
// arrays: the snapshot reader fills the leaves straight from the blocks it
// decodes, with no copy of the entries between. Private to the library.
#ifndef BPTREE_BUILDER_H_
#define BPTREE_BUILDER_H_

#include <directory_index/bptree.h>

#include <cstdint>

namespace bptree_internal {

// Builds a tree of a number of entries known in advance, fed in ascending
// key order. The entries are spread over as few leaves as hold them, as
// evenly as possible (the first leaves taking one more), and each level is
// then built whole over the one below, so no node ever splits. A leaf is
// made when its first entry arrives, so what the builder holds is always in
// proportion to what it has been fed (plus one leaf), whatever the count
// promised.
class BulkBuilder {
 public:
  // reserve: room for every leaf's pointer is taken at once, for a count
  // already known to be honest; otherwise it grows with the leaves made.
  // REQUIRES: 1 <= order <= kMaxOrder; total >= 0.
  BulkBuilder(int order, int64_t total, bool reserve);
  // Frees every node made, unless finish has handed them over.
  ~BulkBuilder();
  BulkBuilder(const BulkBuilder &) = delete;
  BulkBuilder &operator=(const BulkBuilder &) = delete;

  // Adds the next entry. The keys are not read before finish, so a caller
  // may feed entries it has yet to check and drop the builder if they fail.
  // REQUIRES: fewer than total entries fed so far.
  void append(uint64_t key, uint64_t data) {
    if (leaf_length_ == leaf_size_) start_leaf();
    leaf_->keys[leaf_length_] = key;
    leaf_->data[leaf_length_] = data;
    ++leaf_length_;
  }

  // Builds the inner levels and returns the root, which the caller owns.
  // REQUIRES: total entries fed, their keys strictly ascending.
  BPTreeNode *finish();

 private:
  // Closes the current leaf at its length and makes the next one.
  void start_leaf();

  int order_;
  int64_t total_;
  int64_t leaves_total_;  // the leaves that total entries take
  // The nodes of the level being built (the leaves until finish), made so
  // far, with room for capacity_ of them.
  BPTreeNode **nodes_ = nullptr;
  int64_t made_ = 0;
  int64_t capacity_ = 0;
  BPTreeNode *leaf_ = nullptr;  // nodes_[made_ - 1], being filled
  int leaf_length_ = 0;         // entries in leaf_
  int leaf_size_ = 0;           // entries leaf_ is to take
};

}  // namespace bptree_internal

#endif  // BPTREE_BUILDER_H_
