#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "bptree_build.h"
#include "bptree_check.h"
#include "test_constants.h"

namespace {

using Entries = std::vector<std::pair<uint64_t, uint64_t>>;

// The entries of a tree made by tree_of whose keys are >= start.
Entries from(const std::vector<uint64_t> &keys, uint64_t start) {
  std::map<uint64_t, uint64_t> entries;
  for (uint64_t key : keys) {
    if (key >= start) entries[key] = key + 1;
  }
  return {entries.begin(), entries.end()};
}

TEST(BPTreeCursor, StartsAtTheFirstKeyNotBelowItsStart) {
  struct Case {
    const char *name;
    int order;
    std::vector<uint64_t> keys;
  };
  const Case cases[] = {
      {"empty tree", 2, {}},
      {"one leaf", 2, {10, 20, 30}},
      {"three levels", 2, range(10, 130, 10)},
      {"order 1, six levels", 1, range(10, 400, 10)},
      {"the extremes and the top bit", 2,
       concat(range(10, 130, 10), {0, kTopBit - 1, kTopBit, kMax - 1, kMax})},
  };
  // Below the first key, at stored keys (separators among them), between
  // keys, and past the last.
  const uint64_t starts[] = {0,   1,   10,  15,  30,      65,       70,  130,
                             131, 395, 400, 401, kTopBit, kMax - 1, kMax};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = tree_of(c.order, c.keys);
    for (uint64_t start : starts) {
      SCOPED_TRACE(start);
      EXPECT_EQ(walk(root, start), from(c.keys, start));
    }
    bptree_destroy(&root);
  }
}

TEST(BPTreeCursor, WalksADeepTreeInOrder) {
  // Order 1 at random: about a dozen levels of nodes with two and three
  // children, so every step up and down the cursor's path is taken.
  std::mt19937_64 random(7);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(random());
  BPTreeNode *root = tree_of(1, keys);
  BPTreeStats stats;
  bptree_stats(root, &stats);
  ASSERT_GE(stats.height, 10);
  EXPECT_EQ(walk(root, 0), bptree_entries(root));
  EXPECT_EQ(walk(root, 0), from(keys, 0));
  EXPECT_EQ(walk(root, keys[1234]), from(keys, keys[1234]));
  bptree_destroy(&root);
}

TEST(BPTreeCursor, CursorsWalkOneTreeIndependently) {
  const std::vector<uint64_t> keys = range(1, 100);
  BPTreeNode *root = tree_of(1, keys);
  BPTreeCursor *all = BPTreeCursor_init(root, 0);
  BPTreeCursor *upper = BPTreeCursor_init(root, 51);
  uint64_t key;
  uint64_t data;
  for (uint64_t expected = 1; expected <= 100; ++expected) {
    ASSERT_TRUE(BPTreeCursor_next(all, &key, &data));
    EXPECT_EQ(key, expected);
    EXPECT_EQ(data, expected + 1);
    if (expected <= 50) {
      ASSERT_TRUE(BPTreeCursor_next(upper, &key, nullptr));
      EXPECT_EQ(key, expected + 50);
    } else {
      EXPECT_FALSE(BPTreeCursor_next(upper, &key, &data));
    }
  }
  EXPECT_FALSE(BPTreeCursor_next(all, &key, &data));
  BPTreeCursor_destroy(&all);
  BPTreeCursor_destroy(&upper);
  bptree_destroy(&root);
}

// A replacement of stored keys' values, between the steps of cursors in both
// directions (some mid-leaf, some at a leaf's end), leaves each cursor where
// it was; every later step reads the value stored by then.
TEST(BPTreeCursor, ReplacingValuesKeepsEveryCursorValid) {
  const std::vector<uint64_t> keys = range(1, 100);
  BPTreeNode *root = tree_of(1, keys);
  BPTreeCursor *forward[] = {BPTreeCursor_init(root, 0),
                             BPTreeCursor_init(root, 40)};
  BPTreeCursor *backward = BPTreeCursor_init_last(root);
  uint64_t next_forward[] = {1, 40};
  uint64_t next_backward = 100;
  uint64_t key;
  uint64_t data;
  for (uint64_t round = 1; round <= 30; ++round) {
    for (uint64_t stored : keys) {
      EXPECT_FALSE(bptree_insert(root, stored, stored * 1000 + round));
    }
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(BPTreeCursor_next(forward[i], &key, &data));
      EXPECT_EQ(key, next_forward[i]++);
      EXPECT_EQ(data, key * 1000 + round);
    }
    ASSERT_TRUE(BPTreeCursor_prev(backward, &key, &data));
    EXPECT_EQ(key, next_backward--);
    EXPECT_EQ(data, key * 1000 + round);
  }
  // A span handed out before the replacement reads the new values.
  const uint64_t *span_keys;
  const uint64_t *span_data;
  const int length =
      BPTreeCursor_next_span(forward[0], 100, &span_keys, &span_data);
  ASSERT_GT(length, 0);
  for (int i = 0; i < length; ++i) {
    EXPECT_FALSE(bptree_insert(root, span_keys[i], 7));
  }
  for (int i = 0; i < length; ++i) EXPECT_EQ(span_data[i], 7u);
  for (BPTreeCursor *&cursor : forward) BPTreeCursor_destroy(&cursor);
  BPTreeCursor_destroy(&backward);
  bptree_destroy(&root);
}

// Each direction from its own end: a null output is skipped, the other still
// written, and a step that writes nothing still moves.
TEST(BPTreeCursor, EitherOutputMayBeNull) {
  struct Case {
    const char *name;
    BPTreeCursor *(*start)(const BPTreeNode *root);
    bool (*step)(BPTreeCursor *cursor, uint64_t *key, uint64_t *data);
    uint64_t first_key, second_data, last_key, last_data;
  };
  const Case cases[] = {
      {"forward",
       [](const BPTreeNode *root) { return BPTreeCursor_init(root, 0); },
       BPTreeCursor_next, 10, 21, 40, 41},
      {"backward", BPTreeCursor_init_last, BPTreeCursor_prev, 40, 31, 10, 11},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = tree_of(1, {10, 20, 30, 40});
    BPTreeCursor *cursor = c.start(root);
    uint64_t key = 0;
    uint64_t data = 0;
    ASSERT_TRUE(c.step(cursor, &key, nullptr));
    EXPECT_EQ(key, c.first_key);
    ASSERT_TRUE(c.step(cursor, nullptr, &data));
    EXPECT_EQ(data, c.second_data);
    EXPECT_EQ(key, c.first_key);
    ASSERT_TRUE(c.step(cursor, nullptr, nullptr));
    ASSERT_TRUE(c.step(cursor, &key, &data));
    EXPECT_EQ(key, c.last_key);
    EXPECT_EQ(data, c.last_data);
    EXPECT_FALSE(c.step(cursor, nullptr, nullptr));
    BPTreeCursor_destroy(&cursor);
    bptree_destroy(&root);
  }
}

// ---- Both directions -------------------------------------------------------

using Reference = std::map<uint64_t, uint64_t>;

// The entries of a tree made by tree_of.
Reference reference_of(const std::vector<uint64_t> &keys) {
  Reference reference;
  for (uint64_t key : keys) reference[key] = key + 1;
  return reference;
}

// A cursor and the position it must stand at, kept as the reference's entry
// just after it (or end), stepped together.
struct ModelWalk {
  const Reference &reference;
  BPTreeCursor *cursor;
  Reference::const_iterator after;

  // Steps both; "" when the cursor returned the reference's entry, or returned
  // false and stored nothing where the reference has no entry that way.
  std::string step(bool forward) {
    constexpr uint64_t kUntouched = 4242;  // neither a key nor a data value
    uint64_t key = kUntouched;
    uint64_t data = kUntouched;
    const bool moved = forward ? BPTreeCursor_next(cursor, &key, &data)
                               : BPTreeCursor_prev(cursor, &key, &data);
    const char *direction = forward ? "next" : "prev";
    if (forward ? after == reference.end() : after == reference.begin()) {
      if (!moved && key == kUntouched && data == kUntouched) return "";
      return std::string(direction) + " past an end returned " +
             (moved ? "true" : "false") + " with key " + std::to_string(key);
    }
    const std::pair<uint64_t, uint64_t> expected =
        forward ? *after++ : *--after;
    if (moved && key == expected.first && data == expected.second) return "";
    return std::string(direction) + " expected key " +
           std::to_string(expected.first) + ", got " +
           (moved
                ? "key " + std::to_string(key) + " data " + std::to_string(data)
                : std::string("false"));
  }
};

// The shapes of StartsAtTheFirstKeyNotBelowItsStart, and one of several
// leaves at order 64, each built at orders 1, 2, 3 and 64; from every start
// (each stored key, its neighbours, the extremes) a cursor walks one way to
// the end and past it, back to the other end and past it, and turns once
// more, every step against std::map. The first step back from a start is the
// floor query: the greatest key below the start.
TEST(BPTreeCursor, StepsBothWaysFromEveryStartAsStdMap) {
  struct Shape {
    const char *name;
    std::vector<uint64_t> keys;
  };
  const Shape shapes[] = {
      {"empty tree", {}},
      {"one leaf", {10, 20, 30}},
      {"three levels at order 2", range(10, 130, 10)},
      {"six levels at order 1", range(10, 400, 10)},
      {"the extremes and the top bit",
       concat(range(10, 130, 10), {0, kTopBit - 1, kTopBit, kMax - 1, kMax})},
      {"several leaves at order 64", range(1, 1000)},
  };
  // Enough to cross every shape but the last from end to end; that one is
  // walked 140 steps each way from each start, across at least two of its
  // leaves at order 64, which ascending insertion leaves half full.
  constexpr size_t kMostSteps = 140;
  for (const Shape &shape : shapes) {
    SCOPED_TRACE(shape.name);
    const Reference reference = reference_of(shape.keys);
    const size_t steps = std::min(reference.size() + 2, kMostSteps);
    std::vector<uint64_t> starts = {0, 1, kTopBit, kMax};
    for (uint64_t key : shape.keys) {
      starts.insert(starts.end(), {key - 1, key, key + 1});
    }
    for (int order : {1, 2, 3, 64}) {
      SCOPED_TRACE(testing::Message() << "order " << order);
      BPTreeNode *root = tree_of(order, shape.keys);
      for (uint64_t start : starts) {
        for (bool forward : {true, false}) {
          SCOPED_TRACE(testing::Message() << "start " << start << ", first "
                                          << (forward ? "forward" : "back"));
          ModelWalk walk{reference, BPTreeCursor_init(root, start),
                         reference.lower_bound(start)};
          for (size_t i = 0; i < steps; ++i) ASSERT_EQ(walk.step(forward), "");
          for (size_t i = 0; i < steps; ++i) {
            ASSERT_EQ(walk.step(!forward), "");
          }
          ASSERT_EQ(walk.step(forward), "");
          BPTreeCursor_destroy(&walk.cursor);
        }
      }
      // From past the last entry: the whole tree descending, then ascending.
      ModelWalk walk{reference, BPTreeCursor_init_last(root), reference.end()};
      for (size_t i = 0; i < steps; ++i) ASSERT_EQ(walk.step(false), "");
      for (size_t i = 0; i < steps; ++i) ASSERT_EQ(walk.step(true), "");
      ASSERT_EQ(walk.step(false), "");
      BPTreeCursor_destroy(&walk.cursor);
      bptree_destroy(&root);
    }
  }
}

// ---- Spans -----------------------------------------------------------------

// The leaf where key belongs, by the descent rule.
const BPTreeNode *leaf_of(const BPTreeNode *node, uint64_t key) {
  while (!node->is_leaf) {
    node = node->children[std::upper_bound(
                              node->keys, node->keys + node->keys_length, key) -
                          node->keys];
  }
  return node;
}

// A cursor stepped by spans beside the reference; "" when each span holds
// the reference's next entries that way and is as long as it may be: limit
// entries, or up to its leaf's end (its start, going back), all inside that
// leaf's arrays.
struct SpanWalk {
  const BPTreeNode *root;
  const Reference &reference;
  BPTreeCursor *cursor;
  Reference::const_iterator after;

  std::string span(bool forward, int limit) {
    const uint64_t *keys = nullptr;
    const uint64_t *data = nullptr;
    const int n = forward ? BPTreeCursor_next_span(cursor, limit, &keys, &data)
                          : BPTreeCursor_prev_span(cursor, limit, &keys, &data);
    const bool at_end =
        forward ? after == reference.end() : after == reference.begin();
    if (n == 0) {
      return at_end || limit < 1 ? "" : "no span before an end";
    }
    if (at_end || n > limit) return "a span of " + std::to_string(n);
    const BPTreeNode *leaf = leaf_of(root, keys[0]);
    const uint64_t *leaf_end = leaf->keys + leaf->keys_length;
    if (keys < leaf->keys || keys + n > leaf_end ||
        data != leaf->data + (keys - leaf->keys)) {
      return "a span outside the leaf of key " + std::to_string(keys[0]);
    }
    if (n < limit && (forward ? keys + n != leaf_end : keys != leaf->keys)) {
      return "a span of " + std::to_string(n) + " that stops inside its leaf";
    }
    auto first = after;
    if (forward) {
      for (int i = 0; i < n; ++i) ++after;
    } else {
      for (int i = 0; i < n; ++i) --after;
      first = after;
    }
    for (int i = 0; i < n; ++i, ++first) {
      if (first == reference.end() || keys[i] != first->first ||
          data[i] != first->second) {
        return "entry " + std::to_string(i) + " of a span: key " +
               std::to_string(keys[i]);
      }
    }
    return "";
  }
};

// Whole walks by spans of several limits, each way, on trees of no entries,
// one leaf and many leaves at orders 1, 2 and 64, from every kind of start;
// limits below the leaves' fill make spans stop short inside a leaf, the
// largest take the rest of each leaf and so cross at every leaf's end.
TEST(BPTreeCursor, SpansWalkTheTreeALeafAtATime) {
  std::mt19937_64 random(5);
  std::vector<uint64_t> many;
  for (int i = 0; i < 2000; ++i) many.push_back(random());
  const std::vector<uint64_t> shapes[] = {
      {}, {10, 20}, range(10, 400, 10), many};
  const int limits[] = {1, 2, 3, 7, 1000};
  for (int order : {1, 2, 64}) {
    for (const std::vector<uint64_t> &keys : shapes) {
      SCOPED_TRACE(testing::Message()
                   << "order " << order << ", " << keys.size() << " keys");
      BPTreeNode *root = tree_of(order, keys);
      const Reference reference = reference_of(keys);
      std::vector<uint64_t> starts = {0, kMax};
      if (!keys.empty()) starts.insert(starts.end(), {keys[0], keys[0] + 1});
      for (int limit : limits) {
        SCOPED_TRACE(testing::Message() << "limit " << limit);
        for (uint64_t start : starts) {
          SpanWalk walk{root, reference, BPTreeCursor_init(root, start),
                        reference.lower_bound(start)};
          while (walk.after != reference.end()) {
            ASSERT_EQ(walk.span(true, limit), "");
          }
          ASSERT_EQ(walk.span(true, limit), "");  // past the end, and again
          ASSERT_EQ(walk.span(true, limit), "");
          while (walk.after != reference.begin()) {
            ASSERT_EQ(walk.span(false, limit), "");
          }
          ASSERT_EQ(walk.span(false, limit), "");
          BPTreeCursor_destroy(&walk.cursor);
        }
        SpanWalk back{root, reference, BPTreeCursor_init_last(root),
                      reference.end()};
        while (back.after != reference.begin()) {
          ASSERT_EQ(back.span(false, limit), "");
        }
        BPTreeCursor_destroy(&back.cursor);
      }
      bptree_destroy(&root);
    }
  }
}

// Spans and single steps mixed, turning at random, in a deep tree; a limit
// below 1 hands out nothing and leaves the cursor where it was.
TEST(BPTreeCursor, SpansAndStepsMixAndTurn) {
  std::mt19937_64 random(17);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(random() >> 8);
  for (int order : {1, 2, 64}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    BPTreeNode *root = tree_of(order, keys);
    const Reference reference = reference_of(keys);
    const uint64_t start = keys[random() % keys.size()];
    BPTreeCursor *cursor = BPTreeCursor_init(root, start);
    SpanWalk spans{root, reference, cursor, reference.lower_bound(start)};
    for (int turn = 0; turn < 2000; ++turn) {
      const bool forward = random() % 2 == 0;
      if (random() % 3 == 0) {
        ModelWalk steps{reference, cursor, spans.after};
        ASSERT_EQ(steps.step(forward), "");
        spans.after = steps.after;
      } else {
        const int limit = static_cast<int>(random() % 200) - 10;
        ASSERT_EQ(spans.span(forward, limit), "");
      }
    }
    BPTreeCursor_destroy(&cursor);
    bptree_destroy(&root);
  }
}

// A tree changed between two walks: the second walk's cursor, made after the
// change, hands out the tree as it is now.
TEST(BPTreeCursor, SpansSeeTheTreeAsChanged) {
  std::vector<uint64_t> keys = range(1, 3000);
  BPTreeNode *root = tree_of(2, keys);
  Reference reference = reference_of(keys);
  for (uint64_t key = 1; key <= 3000; key += 3) {
    bptree_delete(root, key);
    reference.erase(key);
  }
  for (uint64_t key = 5000; key < 5400; ++key) {
    bptree_insert(root, key, key + 1);
    reference[key] = key + 1;
  }
  bptree_insert(root, 2, 99);
  reference[2] = 99;
  SpanWalk walk{root, reference, BPTreeCursor_init(root, 0), reference.begin()};
  while (walk.after != reference.end()) ASSERT_EQ(walk.span(true, 5), "");
  ASSERT_EQ(walk.span(true, 5), "");
  BPTreeCursor_destroy(&walk.cursor);
  bptree_destroy(&root);
}

// ---- Copies ----------------------------------------------------------------

// A copy taken at each start (init_last's too), after a few steps either way,
// and past either end; then the original and its copy step in turn, one on
// and the other back, each through its end and past it, and both turn and
// do it again, every step of each against std::map. A copy that shared the
// original's path, leaf or end marks would follow the other's steps.
TEST(BPTreeCursor, ACopyWalksOnAloneBothWays) {
  const std::vector<uint64_t> shapes[] = {
      {},
      {10, 20, 30},
      range(10, 400, 10),
      concat(range(10, 130, 10), {0, kTopBit, kMax - 1, kMax}),
  };
  for (const std::vector<uint64_t> &keys : shapes) {
    const Reference reference = reference_of(keys);
    const size_t steps = reference.size() + 2;
    std::vector<std::optional<uint64_t>> starts = {std::nullopt, 0, kMax};
    for (uint64_t key : keys) starts.insert(starts.end(), {key, key + 1});
    for (int order : {1, 2, 64}) {
      BPTreeNode *root = tree_of(order, keys);
      for (const std::optional<uint64_t> &start : starts) {
        for (bool forward : {true, false}) {
          for (size_t lead : {size_t{0}, size_t{1}, size_t{3}, steps}) {
            SCOPED_TRACE(testing::Message()
                         << keys.size() << " keys at order " << order
                         << ", start "
                         << (start ? std::to_string(*start) : "last")
                         << ", copied after " << lead << " steps "
                         << (forward ? "forward" : "back"));
            ModelWalk original =
                start ? ModelWalk{reference, BPTreeCursor_init(root, *start),
                                  reference.lower_bound(*start)}
                      : ModelWalk{reference, BPTreeCursor_init_last(root),
                                  reference.end()};
            for (size_t i = 0; i < lead; ++i) {
              ASSERT_EQ(original.step(forward), "");
            }
            ModelWalk copy{reference, BPTreeCursor_copy(original.cursor),
                           original.after};
            for (bool turned : {false, true}) {
              for (size_t i = 0; i < steps; ++i) {
                ASSERT_EQ(original.step(forward != turned), "") << "original";
                ASSERT_EQ(copy.step(forward == turned), "") << "copy";
              }
            }
            BPTreeCursor_destroy(&copy.cursor);
            BPTreeCursor_destroy(&original.cursor);
          }
        }
      }
      bptree_destroy(&root);
    }
  }
}

// The copy reads the cursor alone: made, and destroyed in either order, after
// its tree is gone (AddressSanitizer and memcheck see any read of a freed
// node).
TEST(BPTreeCursor, ACopyReadsNothingOfTheTree) {
  for (bool copy_first : {true, false}) {
    BPTreeNode *root = tree_of(1, range(1, 100));
    BPTreeCursor *cursor = BPTreeCursor_init(root, 50);
    bptree_destroy(&root);
    BPTreeCursor *copy = BPTreeCursor_copy(cursor);
    ASSERT_NE(copy, nullptr);
    ASSERT_NE(copy, cursor);
    BPTreeCursor_destroy(copy_first ? &copy : &cursor);
    BPTreeCursor_destroy(copy_first ? &cursor : &copy);
  }
}

TEST(BPTreeCursor, TurnsAtRandomInADeepTree) {
  // Order 1 at random, about a dozen levels: runs of steps each way, so that
  // crossings climb to every level in both directions and turn on the way.
  std::mt19937_64 random(11);
  std::vector<uint64_t> keys;
  for (int i = 0; i < 3000; ++i) keys.push_back(random());
  BPTreeNode *root = tree_of(1, keys);
  const Reference reference = reference_of(keys);
  for (int walk_number = 0; walk_number < 20; ++walk_number) {
    const uint64_t start = keys[random() % keys.size()] + random() % 3 - 1;
    SCOPED_TRACE(testing::Message() << "start " << start);
    ModelWalk walk{reference, BPTreeCursor_init(root, start),
                   reference.lower_bound(start)};
    for (int run = 0; run < 100; ++run) {
      const bool forward = random() % 2 == 0;
      const size_t length = random() % 40;
      for (size_t i = 0; i < length; ++i) ASSERT_EQ(walk.step(forward), "");
    }
    BPTreeCursor_destroy(&walk.cursor);
  }
  bptree_destroy(&root);
}

}  // namespace
