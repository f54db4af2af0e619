// The bottom-up construction behind bptree_bulk_load, for the callers inside
// the library that have their entries one at a time rather than in two
// arrays: the snapshot reader fills the leaves straight from the blocks it
// decodes, with no copy of the entries between. Private to the library.
#ifndef DIRECTORY_INDEX_BPTREE_BUILDER_H_
#define DIRECTORY_INDEX_BPTREE_BUILDER_H_

#include <directory_index/bptree.h>

#include <cstdint>

namespace directory_index::bptree_internal {

// Builds a tree of a number of entries known in advance, written in
// ascending key order straight into the leaves. The entries are spread over as
// few leaves as hold them, as evenly as possible (the first leaves taking one
// more), and each level is then built whole over the one below, so no node ever
// splits. A leaf is made when its first entry arrives, so what the builder
// holds is always in proportion to what it has been given (plus one leaf),
// whatever the count promised.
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

  // Where the next entries go: the rest of the current leaf, or a new leaf
  // when that one is full; length >= 1. The caller writes up to length keys
  // and data values there and says how many with filled. Nothing relies on
  // the keys' order before finish, so a caller may write entries it has yet
  // to check and drop the builder if they fail.
  struct Room {
    uint64_t *keys;
    uint64_t *data;
    int length;
  };
  // REQUIRES: fewer than total entries filled so far.
  Room room() {
    if (leaf_length_ == leaf_size_) start_leaf();
    return {leaf_->keys + leaf_length_, leaf_->data + leaf_length_,
            leaf_size_ - leaf_length_};
  }
  // REQUIRES: n <= the length of the last room.
  void filled(int n) { leaf_length_ += n; }

  // Builds the inner levels and returns the root, which the caller owns.
  // REQUIRES: total entries filled, their keys strictly ascending.
  BPTreeNode *finish();

 private:
  // Closes the current leaf at its length and makes the next one.
  void start_leaf();
  // Sets the current leaf's lengths and notes its smallest key.
  void close_leaf();

  int order_;
  int64_t total_;
  int64_t leaves_total_;  // the leaves that total entries take
  // The nodes of the level being built (the leaves until finish), made so
  // far, with room for capacity_ of them.
  BPTreeNode **nodes_ = nullptr;
  // The smallest key below each node of nodes_, taken from each leaf as it
  // closes, while it is in the cache.
  uint64_t *smallest_ = nullptr;
  int64_t made_ = 0;
  int64_t capacity_ = 0;
  BPTreeNode *leaf_ = nullptr;  // nodes_[made_ - 1], being filled
  int leaf_length_ = 0;         // entries in leaf_
  int leaf_size_ = 0;           // entries leaf_ is to take
};

}  // namespace directory_index::bptree_internal

#endif  // DIRECTORY_INDEX_BPTREE_BUILDER_H_
