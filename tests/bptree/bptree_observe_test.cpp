// The index's observer: the events of each operation in the order the index
// makes them, with the nodes and keys they name; results and trees that are
// the same whether anyone observes or not; and the observer found put back.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bptree_build.h"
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

// Sets an observer (the recorder, unless said otherwise) for its lifetime,
// then puts back the one it found.
class Observing {
 public:
  explicit Observing(Recorder *recorder)
      : Observing(&Recorder::observe, recorder) {}
  Observing(BPTreeObserver observer, void *context) {
    previous_ = bptree_get_observer(&previous_context_);
    bptree_set_observer(observer, context);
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

// Keeps a copy of each event, for the tests that look at its nodes (which
// outlive the call; its path does not).
struct EventCopies {
  std::vector<BPTreeEvent> events;

  static void observe(const BPTreeEvent *event, void *context) {
    static_cast<EventCopies *>(context)->events.push_back(*event);
  }
};

// What a split says is pending: in a parent, the separator at the child's
// index with the new sibling after it; at the root, nothing, since the growth
// that follows makes the parent.
TEST(BPTreeObserver, ASplitSaysWhatIsPendingAndWhere) {
  // [20 30]: [10] [20] [30 40]; 50 splits the last leaf and then the root.
  BPTreeNode *tree = tree_of(1, {10, 20, 30, 40});
  BPTreeNode *leaf = tree->children[2];
  EventCopies copies;
  {
    Observing observing(&EventCopies::observe, &copies);
    bptree_insert(tree, 50, 0);
  }
  ASSERT_EQ(copies.events.size(), 5u);
  const BPTreeEvent &place = copies.events[1];
  EXPECT_EQ(place.kind, kBPTreePlace);
  EXPECT_EQ(place.node, leaf);
  EXPECT_EQ(place.pending_node, leaf);
  EXPECT_EQ(place.pending_index, 2);
  EXPECT_EQ(place.pending_key, 50u);
  EXPECT_EQ(place.pending_child, nullptr);

  const BPTreeEvent &leaf_split = copies.events[2];
  EXPECT_EQ(leaf_split.kind, kBPTreeLeafSplit);
  EXPECT_EQ(leaf_split.node, leaf);
  ASSERT_NE(leaf_split.sibling, nullptr);
  EXPECT_EQ(leaf_split.key, 40u);
  EXPECT_EQ(leaf_split.pending_node, tree);
  EXPECT_EQ(leaf_split.pending_index, 2);
  EXPECT_EQ(leaf_split.pending_key, 40u);
  EXPECT_EQ(leaf_split.pending_child, leaf_split.sibling);

  const BPTreeEvent &root_split = copies.events[3];
  EXPECT_EQ(root_split.kind, kBPTreeInnerSplit);
  EXPECT_EQ(root_split.node, tree);
  EXPECT_EQ(root_split.key, 30u);
  EXPECT_EQ(root_split.pending_node, nullptr);
  EXPECT_EQ(root_split.pending_index, -1);
  EXPECT_EQ(root_split.pending_child, nullptr);
  EXPECT_EQ(copies.events[4].kind, kBPTreeGrow);
  bptree_destroy(&tree);
}

// Checks each descent's path as it is reported: root first, each step's
// child the next step's node, the last step's child the leaf.
struct PathChecker {
  std::vector<int> path_lengths;
  std::vector<std::string> faults;

  static void observe(const BPTreeEvent *event, void *context) {
    if (event->kind != kBPTreeDescend) return;
    auto *self = static_cast<PathChecker *>(context);
    self->path_lengths.push_back(event->path_length);
    const BPTreeNode *node = event->root;
    for (int i = 0; i < event->path_length; ++i) {
      const BPTreePathStep &step = event->path[i];
      if (step.node != node) {
        self->faults.push_back("step " + std::to_string(i) +
                               " is not the child");
        return;
      }
      node = step.node->children[step.child_index];
    }
    if (node != event->node)
      self->faults.push_back("the last step misses the leaf");
  }
};

// Past 16 inner levels a descent's path moves to the heap; what the observer
// is shown must be the whole path still, for every operation.
TEST(BPTreeObserver, ADescentDeeperThanTheInlinePathIsReportedWhole) {
  // Ascending insertion at order 1 leaves every left node at its minimum:
  // about one level per doubling.
  BPTreeNode *tree = bptree_init(1);
  int height = 1;
  for (uint64_t key = 0; height < 19; ++key) {
    bptree_insert(tree, 2 * key, key);
    height = 1;
    for (const BPTreeNode *node = tree; !node->is_leaf;
         node = node->children[0]) {
      ++height;
    }
  }
  PathChecker checker;
  {
    Observing observing(&PathChecker::observe, &checker);
    uint64_t data = 0;
    EXPECT_TRUE(bptree_search(tree, 0, &data));
    bptree_insert(tree, 1, 1);
    bptree_delete(tree, 1);
    BPTreeCursor *cursor = BPTreeCursor_init(tree, 0);
    BPTreeCursor_destroy(&cursor);
    cursor = BPTreeCursor_init_last(tree);
    BPTreeCursor_destroy(&cursor);
  }
  EXPECT_EQ(checker.faults, std::vector<std::string>{});
  EXPECT_EQ(checker.path_lengths, std::vector<int>(5, height - 1));
  bptree_destroy(&tree);
}

// ---- What an observer may do ----------------------------------------------

// An observer that throws at its first event of one kind.
struct Thrower {
  BPTreeEventKind kind;

  static void observe(const BPTreeEvent *event, void *context) {
    if (event->kind == static_cast<Thrower *>(context)->kind) {
      throw std::runtime_error("the observer threw");
    }
  }
};

// A throw escaping mid-operation would leave a split's sibling unhung or a
// leaf short of keys: the library's call of the observer is noexcept, so the
// process ends there instead, as bptree.h says.
TEST(BPTreeObserverDeathTest, AThrowingObserverEndsTheProcess) {
  struct Case {
    const char *name;
    std::vector<uint64_t> keys;  // inserted first, unobserved
    BPTreeEventKind kind;        // the event that throws
    bool insert;                 // then: insert key, or delete it
    uint64_t key;
  };
  const Case cases[] = {
      // [20]: [10] [20 30]; 40 splits the right leaf.
      {"leaf split", {10, 20, 30}, kBPTreeLeafSplit, true, 40},
      // [20 30]: [10] [20] [30 40]; 50 splits the last leaf, then the root.
      {"inner split", {10, 20, 30, 40}, kBPTreeInnerSplit, true, 50},
      // [20]: [10] [20 30]; removing 10 leaves its leaf empty.
      {"removal", {10, 20, 30}, kBPTreeRemove, false, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *tree = tree_of(1, c.keys);
    Thrower thrower{c.kind};
    EXPECT_DEATH(
        {
          bptree_set_observer(&Thrower::observe, &thrower);
          if (c.insert) {
            bptree_insert(tree, c.key, c.key);
          } else {
            bptree_delete(tree, c.key);
          }
        },
        "terminate called after throwing");
    bptree_destroy(&tree);
  }
}

// Records every event it is given, and clears the observer at the first.
struct Quitter {
  Recorder recorder;

  static void observe(const BPTreeEvent *event, void *context) {
    bptree_set_observer(nullptr, nullptr);
    Recorder::observe(event, &static_cast<Quitter *>(context)->recorder);
  }
};

// An operation reads the observer once, on entry: one that clears itself
// hears the rest of that operation, and nothing of the next.
TEST(BPTreeObserver, AnObserverClearedMidOperationHearsItsOperationOut) {
  struct Case {
    const char *name;
    BPTreeNode *tree;
    std::function<void(BPTreeNode *)> operation;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      // [20 30]: [10] [20] [30 40]
      {"an insertion that grows the tree",
       tree_of(1, {10, 20, 30, 40}),
       [](BPTreeNode *tree) { bptree_insert(tree, 50, 0); },
       {"descend 50", "place 50", "leaf-split 40", "inner-split 30",
        "grow 30"}},
      {"a deletion that merges and shrinks",
       make_node(1, {30}, {make_node(1, {20}), make_node(1, {30})}),
       [](BPTreeNode *tree) { bptree_delete(tree, 20); },
       {"descend 20", "remove 20", "merge 30", "shrink 0"}},
      {"a cursor's start, not its steps",
       tree_of(1, {10, 20, 30}),
       [](BPTreeNode *tree) {
         BPTreeCursor *cursor = BPTreeCursor_init(tree, 0);
         while (BPTreeCursor_next(cursor, nullptr, nullptr)) {
         }
         BPTreeCursor_destroy(&cursor);
       },
       {"descend 0"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *tree = c.tree;
    Quitter quitter;
    bptree_set_observer(&Quitter::observe, &quitter);
    c.operation(tree);
    EXPECT_EQ(quitter.recorder.events, c.events);
    EXPECT_EQ(bptree_get_observer(nullptr), nullptr);
    bptree_insert(tree, 60, 0);
    EXPECT_EQ(quitter.recorder.events.size(), c.events.size());
    EXPECT_EQ(bptree_violation(tree), "");
    bptree_destroy(&tree);
  }
}

void ignore(const BPTreeEvent *, void *) {}

TEST(BPTreeObserver, GetGivesBackWhatWasSet) {
  int context = 0;
  bptree_set_observer(&ignore, &context);
  void *found = nullptr;
  EXPECT_EQ(bptree_get_observer(&found), &ignore);
  EXPECT_EQ(found, &context);
  EXPECT_EQ(bptree_get_observer(nullptr), &ignore);
  bptree_set_observer(nullptr, nullptr);
  EXPECT_EQ(bptree_get_observer(&found), nullptr);
  EXPECT_EQ(found, nullptr);
}

// Each thread has its own observer: two threads observing two trees at once
// each hear their own tree alone, and a third, unobserved, is heard by none.
TEST(BPTreeObserver, EachThreadHearsItsOwnOperationsAlone) {
  struct Listener {
    const BPTreeNode *tree = nullptr;
    int64_t events = 0;
    int64_t strangers = 0;  // events about another tree

    static void observe(const BPTreeEvent *event, void *context) {
      auto *self = static_cast<Listener *>(context);
      ++self->events;
      if (event->root != self->tree) ++self->strangers;
    }
  };
  constexpr int kKeys = 20000;
  auto run = [](Listener *listener, bool observed) {
    BPTreeNode *tree = bptree_init(2);
    listener->tree = tree;
    if (observed) bptree_set_observer(&Listener::observe, listener);
    for (uint64_t key = 0; key < kKeys; ++key) bptree_insert(tree, key, key);
    for (uint64_t key = 0; key < kKeys; key += 2) bptree_delete(tree, key);
    bptree_set_observer(nullptr, nullptr);
    EXPECT_EQ(bptree_violation(tree), "");
    bptree_destroy(&tree);
  };
  Listener alone;
  run(&alone, true);
  ASSERT_GT(alone.events, 0);
  Listener first;
  Listener second;
  Listener unobserved;
  {
    std::thread a(run, &first, true);
    std::thread b(run, &second, true);
    std::thread c(run, &unobserved, false);
    a.join();
    b.join();
    c.join();
  }
  EXPECT_EQ(first.events, alone.events);
  EXPECT_EQ(second.events, alone.events);
  EXPECT_EQ(first.strangers + second.strangers, 0);
  EXPECT_EQ(unobserved.events, 0);
}

}  // namespace
