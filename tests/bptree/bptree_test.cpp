#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bptree_build.h"
#include "bptree_check.h"
#include "bptree_internal.h"
#include "test_constants.h"

namespace {

TEST(BPTreeNode, InitMakesAnEmptyLeafWithFullSizedArrays) {
  BPTreeNode *root = bptree_init(2);
  EXPECT_EQ(root->order, 2);
  EXPECT_TRUE(root->is_leaf);
  EXPECT_EQ(root->keys_length, 0);
  EXPECT_EQ(root->data_length, 0);
  EXPECT_EQ(root->children_length, 0);
  // The arrays must hold 4 keys, 4 values and 5 children: the sanitizer
  // flags a write past any of them.
  for (int i = 0; i < 4; ++i) root->keys[i] = root->data[i] = 1;
  for (int i = 0; i < 5; ++i) root->children[i] = nullptr;
  bptree_destroy(&root);
  EXPECT_EQ(root, nullptr);
  expect_no_leak();
}

TEST(BPTreeNode, DestroyReleasesEveryNodeOfSeveralLevels) {
  // Order 1, three levels: [30] over [20] and [40], over four leaves.
  BPTreeNode *root = make_node(
      1, {30},
      {make_node(1, {20}, {make_node(1, {10}), make_node(1, {20})}),
       make_node(1, {40}, {make_node(1, {30}), make_node(1, {40, 50})})});
  ASSERT_EQ(bptree_violation(root), "");
  bptree_destroy(&root);
  EXPECT_EQ(root, nullptr);
  expect_no_leak();
}

// Where a node's arrays lie in its one block, or "" when every node below
// node is laid out as bptree_init lays it: the record, the keys, then one
// room that holds a leaf's data values and an inner node's children, both
// pointers naming it, large enough for either array at full capacity and
// ending where the block does.
std::string misplaced_array(const BPTreeNode *node) {
  const auto *block = reinterpret_cast<const char *>(node);
  const auto *keys = reinterpret_cast<const char *>(node->keys);
  const auto *data = reinterpret_cast<const char *>(node->data);
  const auto *children = reinterpret_cast<const char *>(node->children);
  const auto k = static_cast<size_t>(node->order);
  const size_t room =
      std::max(2 * k * sizeof(uint64_t), (2 * k + 1) * sizeof(BPTreeNode *));
  const std::string name = "node " + std::to_string(node->keys_length) +
                           " keys" + (node->is_leaf ? " (leaf)" : " (inner)");
  if (keys != block + sizeof(BPTreeNode)) return name + ": keys";
  if (data != keys + 2 * k * sizeof(uint64_t)) return name + ": data";
  if (children != data) return name + ": children apart from the data";
  if (data + room != block + expected_node_bytes(node->order)) {
    return name + ": the block's end";
  }
  for (int i = 0; i < node->children_length; ++i) {
    const std::string below = misplaced_array(node->children[i]);
    if (!below.empty()) return below;
  }
  return "";
}

// Every way a node is made or changes kind places its arrays for that kind:
// a new leaf, splits of leaves and inner nodes, growth (the root leaf and an
// inner root), a bulk load, and the root's collapse to an inner node and to
// a leaf.
TEST(BPTreeNode, EveryNodeIsOneBlockLaidOutForItsKind) {
  struct Case {
    const char *name;
    std::function<BPTreeNode *()> build;
    int height;
  };
  std::vector<uint64_t> keys = range(1, 200);
  const Case cases[] = {
      {"a new leaf", [] { return bptree_init(3); }, 1},
      {"the root leaf grown", [] { return tree_of(2, range(1, 5)); }, 2},
      {"six levels grown", [] { return tree_of(1, range(1, 40)); }, 6},
      {"bulk-loaded",
       [&] { return bptree_bulk_load(2, keys.data(), keys.data(), 200); }, 4},
      {"collapsed from 3 levels to an inner root",
       [] {
         BPTreeNode *root = tree_of(1, range(1, 8));
         for (uint64_t key = 1; key <= 4; ++key) bptree_delete(root, key);
         return root;
       },
       2},
      {"collapsed from 4 levels to a leaf root",
       [] {
         BPTreeNode *root = tree_of(2, range(1, 40));
         for (uint64_t key = 1; key <= 37; ++key) bptree_delete(root, key);
         return root;
       },
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = c.build();
    BPTreeStats stats;
    bptree_stats(root, &stats);
    EXPECT_EQ(stats.height, c.height);
    EXPECT_EQ(misplaced_array(root), "");
    EXPECT_EQ(bptree_violation(root), "");
    bptree_destroy(&root);
  }
}

TEST(BPTreeNodeDeathTest, OrderOutsideItsRangeIsRefused) {
  EXPECT_DEATH(bptree_init(0), "order must be between 1 and 65536, got 0");
  EXPECT_DEATH(bptree_init(-3), "got -3");
  EXPECT_DEATH(bptree_init(65537), "bptree_init: .* got 65537");
}

// The largest order holds a tree like any other: its first split moves 2^16
// keys and leaves two full-enough leaves under the root.
TEST(BPTreeNode, TheLargestOrderSplitsAndStaysValid) {
  ASSERT_EQ(kMaxOrder, 65536);
  BPTreeNode *root = bptree_init(65536);
  const uint64_t keys = 2 * 65536 + 1;
  for (uint64_t key = 0; key < keys; ++key) {
    ASSERT_TRUE(bptree_insert(root, key, ~key));
  }
  char message[200];
  EXPECT_TRUE(bptree_verify(root, message, sizeof message)) << message;
  BPTreeStats stats;
  bptree_stats(root, &stats);
  EXPECT_EQ(stats.height, 2);
  EXPECT_EQ(stats.leaves, 2);
  EXPECT_EQ(stats.entries, int64_t{keys});
  uint64_t data = 0;
  EXPECT_TRUE(bptree_search(root, keys - 1, &data));
  EXPECT_EQ(data, ~(keys - 1));
  bptree_destroy(&root);
}

// Every shape the insertion can take at the points where nodes split, checked
// on the printed outline; every key must then be found with its own value.
TEST(BPTree, InsertionShapesTheOutline) {
  struct Case {
    const char *name;
    int order;
    std::vector<uint64_t> keys;
    const char *outline;
  };
  const Case cases[] = {
      {"empty tree", 2, {}, "[]\n"},
      {"first key stays in the root leaf", 2, {7}, "[7]\n"},
      {"four keys fill the root leaf",
       2,
       {40, 10, 30, 20},
       "[10, 20, 30, 40]\n"},
      {"leaf split, key past the median",
       2,
       {10, 20, 30, 40, 50},
       "[30]\n  [10, 20]\n  [30, 40, 50]\n"},
      {"leaf split, key at the median",
       2,
       {10, 20, 30, 40, 25},
       "[25]\n  [10, 20]\n  [25, 30, 40]\n"},
      {"leaf split, key below the median",
       2,
       {10, 20, 30, 40, 15},
       "[20]\n  [10, 15]\n  [20, 30, 40]\n"},
      {"leaf split, key first",
       2,
       {10, 20, 30, 40, 5},
       "[20]\n  [5, 10]\n  [20, 30, 40]\n"},
      {"descending 50 ... 10", 2, range(50, 10, -10),
       "[30]\n  [10, 20]\n  [30, 40, 50]\n"},
      {"keys join either leaf without a split", 2,
       concat(range(50, 10, -10), {25, 35}),
       "[30]\n  [10, 20, 25]\n  [30, 35, 40, 50]\n"},
      {"leaf split into a parent with room", 2, range(10, 70, 10),
       "[30, 50]\n  [10, 20]\n  [30, 40]\n  [50, 60, 70]\n"},
      {"ascending 10 ... 120", 2, range(10, 120, 10),
       "[30, 50, 70, 90]\n  [10, 20]\n  [30, 40]\n  [50, 60]\n  [70, 80]\n"
       "  [90, 100, 110, 120]\n"},
      {"inner split and growth on 130", 2, range(10, 130, 10),
       "[70]\n"
       "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 60]\n"
       "  [90, 110]\n    [70, 80]\n    [90, 100]\n    [110, 120, 130]\n"},
      {"inner split, arriving key in the middle goes up itself", 2,
       concat(range(10, 120, 10), {55, 57, 58}),
       "[57]\n"
       "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 55]\n"
       "  [70, 90]\n    [57, 58, 60]\n    [70, 80]\n    [90, 100, 110, 120]\n"},
      {"descending 30 ... 1", 2, range(30, 1, -1),
       "[13, 22]\n"
       "  [4, 7, 10]\n    [1, 2, 3]\n    [4, 5, 6]\n    [7, 8, 9]\n"
       "    [10, 11, 12]\n"
       "  [16, 19]\n    [13, 14, 15]\n    [16, 17, 18]\n    [19, 20, 21]\n"
       "  [25, 28]\n    [22, 23, 24]\n    [25, 26, 27]\n    [28, 29, 30]\n"},
      {"order 1, ascending 1 ... 5", 1, range(1, 5, 1),
       "[3]\n  [2]\n    [1]\n    [2]\n  [4]\n    [3]\n    [4, 5]\n"},
      {"order 1, three levels", 1, range(10, 50, 10),
       "[30]\n  [20]\n    [10]\n    [20]\n  [40]\n    [30]\n    [40, 50]\n"},
      {"order 1, leaf split with the key first",
       1,
       {20, 30, 10},
       "[20]\n  [10]\n  [20, 30]\n"},
      {"top bit set sorts last", 2, concat(range(10, 50, 10), {kTopBit}),
       "[30]\n  [10, 20]\n  [30, 40, 50, -9223372036854775808]\n"},
      {"unsigned extremes",
       2,
       {kMax, 0, kTopBit, 1},
       "[0, 1, -9223372036854775808, -1]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = tree_of(c.order, c.keys);
    EXPECT_EQ(outline(root), c.outline);
    EXPECT_EQ(bptree_violation(root), "");
    for (uint64_t key : c.keys) {
      uint64_t data = 0;
      EXPECT_TRUE(bptree_search(root, key, &data)) << key;
      EXPECT_EQ(data, key + 1) << key;
    }
    bptree_destroy(&root);
  }
}

TEST(BPTree, SearchDescendsRightOfAnEqualSeparator) {
  // The left leaf also holds 20 (with another value) so that a descent that
  // goes left of an equal separator returns the wrong value.
  BPTreeNode *root =
      make_node(1, {20}, {make_node(1, {10, 20}), make_node(1, {20, 30})});
  root->children[0]->data[1] = 666;
  struct Case {
    uint64_t key;
    bool found;
    uint64_t data;
  };
  const Case cases[] = {
      {20, true, 200}, {10, true, 100}, {30, true, 300},
      {25, false, 0},  {5, false, 0},   {kMax, false, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.key);
    uint64_t data = 12345;
    EXPECT_EQ(bptree_search(root, c.key, &data), c.found);
    EXPECT_EQ(data, c.found ? c.data : 12345);
  }
  bptree_destroy(&root);

  BPTreeNode *leaf = make_node(2, {10, 20});
  uint64_t data = 12345;
  EXPECT_FALSE(bptree_search(leaf, 15, &data));
  EXPECT_EQ(data, 12345u);
  EXPECT_TRUE(bptree_search(leaf, 20, &data));
  EXPECT_EQ(data, 200u);
  bptree_destroy(&leaf);

  BPTreeNode *empty = bptree_init(2);
  EXPECT_FALSE(bptree_search(empty, 0, &data));
  EXPECT_EQ(data, 200u);
  bptree_destroy(&empty);
}

// A descent's path outgrows the caller's buffer at a depth that tests reach
// (kInlinePathCapacity levels) and its first heap block only past 32
// levels, which no tree in memory reaches (at least 2^32 leaves); the
// growth itself is checked here, for both kinds of path, every step kept
// and each block left behind freed.
template <typename Step, typename MakeStep, typename Same>
void check_path_growth(MakeStep make_step, Same same) {
  using bptree_internal::kInlinePathCapacity;
  Step buffer[kInlinePathCapacity];
  Step *path = buffer;
  constexpr int kSteps = 8 * kInlinePathCapacity + 3;
  for (int length = 0; length < kSteps; ++length) {
    bptree_internal::path_reserve(length, &path);
    path[length] = make_step(length);
  }
  EXPECT_NE(path, buffer);
  for (int i = 0; i < kSteps; ++i) {
    ASSERT_TRUE(same(path[i], make_step(i))) << i;
  }
  bptree_internal::path_release(path, buffer);

  Step *shallow = buffer;
  for (int length = 0; length < kInlinePathCapacity; ++length) {
    bptree_internal::path_reserve(length, &shallow);
  }
  EXPECT_EQ(shallow, buffer);
  bptree_internal::path_release(shallow, buffer);
}

TEST(BPTree, DescentPathGrowsPastItsBufferKeepingEveryStep) {
  using bptree_internal::PathStep;
  static BPTreeNode nodes[200];
  check_path_growth<BPTreeNode *>(
      [](int i) { return &nodes[i]; },
      [](BPTreeNode *a, BPTreeNode *b) { return a == b; });
  check_path_growth<PathStep>(
      [](int i) {
        return PathStep{&nodes[i], 3 * i};
      },
      [](PathStep a, PathStep b) {
        return a.node == b.node && a.child_index == b.child_index;
      });
}

// A stored key keeps its one entry and its place; only its value changes.
TEST(BPTree, InsertingAStoredKeyReplacesItsValue) {
  struct Case {
    const char *name;
    int order;
    std::vector<uint64_t> keys;
    uint64_t again;
  };
  const Case cases[] = {
      {"in a root leaf", 2, {10, 20, 30}, 20},
      {"in a full leaf", 2, {10, 20, 30, 40}, 40},
      {"a separator key", 2, range(10, 50, 10), 30},
      {"a separator two levels up", 2, range(10, 130, 10), 70},
      {"deep tree", 1, range(1, 2000, 1), 1024},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = tree_of(c.order, c.keys);
    const std::string before = outline(root);
    EXPECT_FALSE(bptree_insert(root, c.again, 777));
    EXPECT_FALSE(bptree_insert(root, c.again, 778));
    EXPECT_EQ(outline(root), before);
    EXPECT_EQ(bptree_violation(root), "");
    uint64_t data = 0;
    EXPECT_TRUE(bptree_search(root, c.again, &data));
    EXPECT_EQ(data, 778u);
    EXPECT_EQ(bptree_entries(root).size(), c.keys.size());
    bptree_destroy(&root);
  }
}

enum class Sequence { kAscending, kDescending, kRandom, kDuplicates };

struct Config {
  int order;
  Sequence sequence;
  int size;
};

void PrintTo(const Config &config, std::ostream *out) {
  *out << "order " << config.order << ", sequence "
       << static_cast<int>(config.sequence) << ", " << config.size << " keys";
}

std::string config_name(const testing::TestParamInfo<Config> &info) {
  static const char *const kNames[] = {"Ascending", "Descending", "Random",
                                       "Duplicates"};
  return "Order" + std::to_string(info.param.order) +
         kNames[static_cast<int>(info.param.sequence)] +
         std::to_string(info.param.size);
}

std::vector<uint64_t> make_keys(const Config &config, std::mt19937_64 *random) {
  const auto size = static_cast<uint64_t>(config.size);
  std::vector<uint64_t> keys;
  switch (config.sequence) {
    case Sequence::kAscending:
      for (uint64_t i = 0; i < size; ++i) keys.push_back(i * 3);
      break;
    case Sequence::kDescending:
      // Runs down across the top-bit boundary, where only unsigned order holds.
      for (uint64_t i = 0; i < size; ++i)
        keys.push_back(kTopBit + size - i * 2);
      break;
    case Sequence::kRandom:
      for (uint64_t i = 0; i < size; ++i) keys.push_back((*random)());
      keys.insert(keys.end(), {0, kMax, kTopBit, kTopBit - 1});
      break;
    case Sequence::kDuplicates:
      // About four insertions per distinct key, spread over the whole run.
      for (uint64_t i = 0; i < size; ++i) {
        keys.push_back((*random)() % (size / 4 + 1) * 0x9E3779B97F4A7C15u);
      }
      break;
  }
  return keys;
}

class BPTreeAgainstMap : public testing::TestWithParam<Config> {};

// Inserts in batches, each insertion telling whether its key was new; after
// each batch the tree must agree with the model (its invariants, every key
// found with its newest value, absent neighbours missed) and miss random
// absent keys without touching *data.
TEST_P(BPTreeAgainstMap, AgreesAfterEveryBatch) {
  const Config config = GetParam();
  std::mt19937_64 random(20261222u + static_cast<unsigned>(config.order));
  const std::vector<uint64_t> keys = make_keys(config, &random);

  BPTreeNode *root = bptree_init(config.order);
  BPTreeModel model;
  constexpr size_t kBatches = 5;
  const size_t batch = keys.size() / kBatches + 1;

  for (size_t start = 0; start < keys.size(); start += batch) {
    const size_t end = std::min(keys.size(), start + batch);
    for (size_t i = start; i < end; ++i) {
      const uint64_t value = random();
      const bool is_new = model.count(keys[i]) == 0;
      ASSERT_EQ(bptree_insert(root, keys[i], value), is_new) << keys[i];
      model[keys[i]] = value;
    }
    ASSERT_EQ(bptree_model_difference(root, model), "")
        << "after " << end << " insertions";
    for (int i = 0; i < 1000; ++i) {
      const uint64_t absent = random();
      if (model.count(absent) != 0) continue;
      uint64_t data = 4242;
      ASSERT_FALSE(bptree_search(root, absent, &data)) << absent;
      ASSERT_EQ(data, 4242u);
    }
  }
  const std::vector<std::pair<uint64_t, uint64_t>> entries(model.begin(),
                                                           model.end());
  EXPECT_EQ(bptree_entries(root), entries);
  bptree_destroy(&root);
}

std::vector<Config> configs() {
  std::vector<Config> all;
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 16, 64, 128}) {
    // Order 1 ascending at 300,000 keys reaches 18 inner levels, deeper than
    // the insertion path's inline room of 16; the others stay smaller to keep
    // the run short.
    const int size = order == 1                   ? 300000
                     : order == 2 || order == 128 ? 100000
                                                  : 20000;
    for (Sequence sequence : {Sequence::kAscending, Sequence::kDescending,
                              Sequence::kRandom, Sequence::kDuplicates}) {
      all.push_back({order, sequence, size});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Configurations, BPTreeAgainstMap,
                         testing::ValuesIn(configs()), config_name);

// bptree_search_batch against model: each key's found and data as one
// search would give them (data untouched on a miss), and the count of hits.
std::string batch_difference(const BPTreeNode *root, const BPTreeModel &model,
                             const std::vector<uint64_t> &probes) {
  constexpr uint64_t kUntouched = 4242;
  std::vector<uint64_t> data(probes.size(), kUntouched);
  std::unique_ptr<bool[]> found(new bool[probes.size() + 1]);
  const size_t hits = bptree_search_batch(root, probes.data(), probes.size(),
                                          data.data(), found.get());
  size_t expected_hits = 0;
  for (size_t i = 0; i < probes.size(); ++i) {
    const auto stored = model.find(probes[i]);
    const bool is_stored = stored != model.end();
    expected_hits += is_stored ? 1U : 0U;
    const uint64_t expected = is_stored ? stored->second : kUntouched;
    if (found[i] != is_stored || data[i] != expected) {
      return "probe " + std::to_string(i) + ", key " +
             std::to_string(probes[i]) + ": found " + std::to_string(found[i]) +
             " data " + std::to_string(data[i]) + ", expected " +
             std::to_string(is_stored) + " " + std::to_string(expected);
    }
  }
  if (hits != expected_hits) {
    return "returned " + std::to_string(hits) + " hits of " +
           std::to_string(expected_hits);
  }
  return "";
}

// The probes a batch is given: every stored key in random order, each key's
// neighbours (absent ones among them), the ends of the key range, repeats,
// and random keys, shuffled together; then cut into counts around the group
// size, so that partial groups come at the end.
std::vector<uint64_t> batch_probes(const BPTreeModel &model,
                                   std::mt19937_64 *random) {
  std::vector<uint64_t> probes = {0, 1, kTopBit - 1, kTopBit, kMax - 1, kMax};
  for (const auto &[key, data] : model) {
    probes.insert(probes.end(), {key, key - 1, key + 1, key});
  }
  for (int i = 0; i < 200; ++i) probes.push_back((*random)());
  std::shuffle(probes.begin(), probes.end(), *random);
  return probes;
}

// Trees of no entries, one leaf and many leaves, at orders 1, 2 and 64; each
// batched before and after the tree changes. The suite runs on every search
// path (DIRINDEX_SEARCH).
TEST(BPTreeSearchBatch, AgreesWithOneSearchAtATime) {
  struct Case {
    const char *name;
    int order;
    int size;
  };
  const Case cases[] = {
      {"order 1, empty", 1, 0},
      {"order 1, one leaf", 1, 2},
      {"order 1, many leaves", 1, 3000},
      {"order 2, empty", 2, 0},
      {"order 2, one leaf", 2, 3},
      {"order 2, many leaves", 2, 3000},
      {"order 64, empty", 64, 0},
      {"order 64, one leaf", 64, 100},
      {"order 64, many leaves", 64, 20000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937_64 random(20270105u + static_cast<unsigned>(c.size));
    BPTreeNode *root = bptree_init(c.order);
    BPTreeModel model;
    for (int i = 0; i < c.size; ++i) {
      const uint64_t key = random() >> (i % 2 == 0 ? 0 : 40);
      bptree_insert(root, key, key ^ 0x5555);
      model[key] = key ^ 0x5555;
    }
    const std::vector<uint64_t> probes = batch_probes(model, &random);
    for (size_t count : {size_t{0}, size_t{1}, size_t{15}, size_t{16},
                         size_t{17}, size_t{33}, probes.size()}) {
      SCOPED_TRACE(count);
      const std::vector<uint64_t> some(
          probes.begin(), probes.begin() + static_cast<std::ptrdiff_t>(count));
      EXPECT_EQ(batch_difference(root, model, some), "");
    }
    // Changed between calls: half the keys deleted, new ones inserted, values
    // replaced; the next batch sees the tree as it is now.
    int turn = 0;
    for (auto it = model.begin(); it != model.end();) {
      if (turn++ % 2 == 0) {
        bptree_delete(root, it->first);
        it = model.erase(it);
      } else {
        bptree_insert(root, it->first, 7);
        (it++)->second = 7;
      }
    }
    for (int i = 0; i < c.size / 4; ++i) {
      const uint64_t key = random();
      bptree_insert(root, key, 8);
      model[key] = 8;
    }
    EXPECT_EQ(batch_difference(root, model, probes), "");
    EXPECT_EQ(batch_difference(root, model, batch_probes(model, &random)), "");
    bptree_destroy(&root);
  }
}

TEST(BPTreeSearchBatch, CountZeroTouchesNothing) {
  BPTreeNode *root = tree_of(2, range(1, 100));
  EXPECT_EQ(bptree_search_batch(root, nullptr, 0, nullptr, nullptr), 0u);
  bptree_destroy(&root);
}

}  // namespace

namespace {

// bptree_try_insert against std::map's try_emplace: a new key is stored, a
// stored one keeps its value, and the cursor stands just before the key's
// entry, whether or not the insertion split nodes (a second descent) and
// whatever the tree's depth; a step back from it yields the key before.
TEST(BPTreeTryInsert, StoresOnlyNewKeysAndLeavesACursorAtTheKey) {
  for (int order : {1, 2, 64}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    std::mt19937_64 random(static_cast<uint64_t>(order) + 40);
    BPTreeNode *root = bptree_init(order);
    BPTreeModel model;
    for (int i = 0; i < 3000; ++i) {
      const uint64_t key = random() % 5000;
      const uint64_t data = random();
      const bool is_new = model.try_emplace(key, data).second;
      BPTreeCursor *cursor = nullptr;
      const bool with_cursor = i % 4 != 0;
      ASSERT_EQ(
          bptree_try_insert(root, key, data, with_cursor ? &cursor : nullptr),
          is_new)
          << key;
      if (!with_cursor) {
        ASSERT_EQ(cursor, nullptr);
        continue;
      }
      auto at = model.find(key);
      uint64_t found_key = 0;
      uint64_t found_data = 0;
      ASSERT_TRUE(BPTreeCursor_next(cursor, &found_key, &found_data));
      ASSERT_EQ(found_key, key);
      ASSERT_EQ(found_data, at->second);
      if (++at != model.end()) {
        ASSERT_TRUE(BPTreeCursor_next(cursor, &found_key, nullptr));
        ASSERT_EQ(found_key, at->first);
        BPTreeCursor_prev(cursor, nullptr, nullptr);
      }
      BPTreeCursor_prev(cursor, nullptr, nullptr);
      at = model.find(key);
      if (at != model.begin()) {
        ASSERT_TRUE(BPTreeCursor_prev(cursor, &found_key, nullptr));
        ASSERT_EQ(found_key, std::prev(at)->first);
      }
      BPTreeCursor_destroy(&cursor);
    }
    EXPECT_EQ(bptree_model_difference(root, model), "");
    bptree_destroy(&root);
  }
}

}  // namespace
