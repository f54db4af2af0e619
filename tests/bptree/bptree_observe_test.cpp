// The index's observer: the events of each operation in the order the index
// makes them, with the nodes and keys they name; results and trees that are
// the same whether anyone observes or not; and the observer found put back.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bptree_check.h"

namespace {

// Records each event as "KIND KEY", and what a picture of it would need.
struct Recorder {
  std::vector<std::string> events;
  std::vector<int> path_lengths;
  bool root_given = true;

  static void observe(const BPTreeEvent *event, void *context) {
    auto *self = static_cast<Recorder *>(context);
    static constexpr const char *kNames[] = {
        "descend", "place",  "replace", "remove", "leaf-split", "inner-split",
        "grow",    "borrow", "merge",   "shrink", "leaf-read"};
    self->events.push_back(std::string(kNames[event->kind]) + " " +
                           std::to_string(event->key));
    self->path_lengths.push_back(event->path_length);
    self->root_given = self->root_given && event->root != nullptr;
  }
};

// Sets the recorder as the observer for its lifetime, then puts back the
// one it found.
class Observing {
 public:
  explicit Observing(Recorder *recorder) {
    previous_ = bptree_get_observer(&previous_context_);
    bptree_set_observer(&Recorder::observe, recorder);
  }
  ~Observing() { bptree_set_observer(previous_, previous_context_); }

 private:
  BPTreeObserver previous_;
  void *previous_context_;
};

TEST(BPTreeObserver, ReportsEachOperationsStepsInOrder) {
  BPTreeNode *tree = bptree_init(1);
  Recorder recorder;
  {
    Observing observing(&recorder);
    for (uint64_t key : {10u, 20u, 30u}) bptree_insert(tree, key, key);
    bptree_insert(tree, 20, 7);
    uint64_t data = 0;
    EXPECT_TRUE(bptree_search(tree, 20, &data));
    EXPECT_EQ(data, 7u);
    bptree_delete(tree, 10);
    bptree_delete(tree, 20);
    bptree_delete(tree, 99);
    BPTreeCursor *cursor = BPTreeCursor_init_last(tree);
    while (BPTreeCursor_prev(cursor, nullptr, nullptr)) {
    }
    BPTreeCursor_destroy(&cursor);
  }
  const std::vector<std::string> expected = {
      "descend 10", "place 10", "descend 20", "place 20",
      // A full root leaf: 30 pending, the split copies 20 up, the tree grows.
      "descend 30", "place 30", "leaf-split 20", "grow 20", "descend 20",
      "replace 20", "descend 20",
      // [10] empties and borrows from [20 30]; then [20] empties, and with
      // [30] at k it merges: the separator 30 leaves, the root shrinks.
      "descend 10", "remove 10", "borrow 0", "descend 20", "remove 20",
      "merge 30", "shrink 0",
      // Not stored: the descent alone.
      "descend 99", "descend 0"};
  EXPECT_EQ(recorder.events, expected);
  EXPECT_TRUE(recorder.root_given);
  EXPECT_EQ(recorder.path_lengths[8], 1);  // the descent to replace 20
  EXPECT_EQ(bptree_get_observer(nullptr), nullptr);
  bptree_destroy(&tree);
}

// The cursor reports every leaf it steps into, both ways.
TEST(BPTreeObserver, ACursorReportsTheLeavesItReads) {
  BPTreeNode *tree = bptree_init(1);
  for (uint64_t key = 1; key <= 8; ++key) bptree_insert(tree, key, key);
  BPTreeStats stats;
  bptree_stats(tree, &stats);
  Recorder recorder;
  {
    Observing observing(&recorder);
    BPTreeCursor *cursor = BPTreeCursor_init(tree, 0);
    while (BPTreeCursor_next(cursor, nullptr, nullptr)) {
    }
    while (BPTreeCursor_prev(cursor, nullptr, nullptr)) {
    }
    BPTreeCursor_destroy(&cursor);
  }
  ASSERT_FALSE(recorder.events.empty());
  EXPECT_EQ(recorder.events[0], "descend 0");
  // Every leaf after the first going right, every one before the last back.
  EXPECT_EQ(static_cast<int64_t>(recorder.events.size()),
            1 + 2 * (stats.leaves - 1));
  for (size_t i = 0; i < recorder.path_lengths.size(); ++i) {
    EXPECT_EQ(recorder.path_lengths[i], stats.height - 1) << i;
  }
  bptree_destroy(&tree);
}

// Observed or not, every operation answers the same and leaves the same
// tree.
TEST(BPTreeObserver, ObservingChangesNoResult) {
  BPTreeNode *plain = bptree_init(2);
  BPTreeNode *observed = bptree_init(2);
  Recorder recorder;
  uint64_t state = 1;
  for (uint64_t i = 0; i < 4000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const uint64_t key = (state >> 33) % 500;
    const bool insert = ((state >> 20) & 3) != 0;
    bool plain_result;
    bool observed_result;
    uint64_t plain_data = 0;
    uint64_t observed_data = 0;
    if (insert) {
      plain_result = bptree_insert(plain, key, i);
    } else {
      plain_result = bptree_delete(plain, key);
    }
    const bool plain_found = bptree_search(plain, key, &plain_data);
    {
      Observing observing(&recorder);
      observed_result = insert ? bptree_insert(observed, key, i)
                               : bptree_delete(observed, key);
      EXPECT_EQ(bptree_search(observed, key, &observed_data), plain_found);
    }
    ASSERT_EQ(observed_result, plain_result) << i;
    ASSERT_EQ(observed_data, plain_data) << i;
  }
  EXPECT_EQ(bptree_entries(observed), bptree_entries(plain));
  char message[256];
  EXPECT_TRUE(bptree_verify(observed, message, sizeof message)) << message;
  bptree_destroy(&plain);
  bptree_destroy(&observed);
}

}  // namespace
