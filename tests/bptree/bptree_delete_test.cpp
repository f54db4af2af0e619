#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bptree_build.h"
#include "bptree_check.h"
#include "test_constants.h"

namespace {

// The entries of tree_of(order, keys) once the keys in deleted are gone.
std::vector<std::pair<uint64_t, uint64_t>> remaining(
    const std::vector<uint64_t> &keys, const std::vector<uint64_t> &deleted) {
  std::map<uint64_t, uint64_t> entries;
  for (uint64_t key : keys) entries[key] = key + 1;
  for (uint64_t key : deleted) entries.erase(key);
  return {entries.begin(), entries.end()};
}

// Each case deletes keys one at a time from a tree made by insertion and
// checks the outline after every delete against the rule in bptree.h: borrow
// from the left sibling, else from the right, else merge, with the left
// sibling unless the node is the first child.
TEST(BPTreeDelete, RebalancingShapesTheOutline) {
  struct Step {
    uint64_t key;
    const char *outline;
  };
  struct Case {
    const char *name;
    int order;
    std::vector<uint64_t> keys;
    const char *start;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a leaf with room",
       2,
       range(10, 70, 10),
       "[30, 50]\n  [10, 20]\n  [30, 40]\n  [50, 60, 70]\n",
       {{60, "[30, 50]\n  [10, 20]\n  [30, 40]\n  [50, 70]\n"}}},
      {"a leaf borrows from its left sibling, even when it is a separator",
       2,
       {10, 20, 30, 40, 50, 15},
       "[30]\n  [10, 15, 20]\n  [30, 40, 50]\n",
       {{40, "[30]\n  [10, 15, 20]\n  [30, 50]\n"},
        {30, "[20]\n  [10, 15]\n  [20, 50]\n"}}},
      {"a leaf with two siblings to spare borrows from the left",
       2,
       concat(range(10, 70, 10), {15}),
       "[30, 50]\n  [10, 15, 20]\n  [30, 40]\n  [50, 60, 70]\n",
       {{40, "[20, 50]\n  [10, 15]\n  [20, 30]\n  [50, 60, 70]\n"}}},
      {"a first leaf borrows from its right sibling",
       2,
       {10, 20, 30, 40, 50, 35},
       "[30]\n  [10, 20]\n  [30, 35, 40, 50]\n",
       {{10, "[35]\n  [20, 30]\n  [35, 40, 50]\n"}}},
      {"a leaf merges with its left sibling, taking its separator away",
       2,
       range(10, 70, 10),
       "[30, 50]\n  [10, 20]\n  [30, 40]\n  [50, 60, 70]\n",
       {{60, "[30, 50]\n  [10, 20]\n  [30, 40]\n  [50, 70]\n"},
        {50, "[30]\n  [10, 20]\n  [30, 40, 70]\n"}}},
      {"a leaf whose siblings cannot spare merges with the left one",
       2,
       range(10, 90, 10),
       "[30, 50, 70]\n  [10, 20]\n  [30, 40]\n  [50, 60]\n  [70, 80, 90]\n",
       {{40, "[50, 70]\n  [10, 20, 30]\n  [50, 60]\n  [70, 80, 90]\n"}}},
      {"a separator one level up becomes its successor; a first leaf merges "
       "with its right sibling and the root shrinks",
       2,
       range(10, 50, 10),
       "[30]\n  [10, 20]\n  [30, 40, 50]\n",
       {{30, "[40]\n  [10, 20]\n  [40, 50]\n"},
        {20, "[10, 40, 50]\n"},
        {50, "[10, 40]\n"}}},
      {"a separator two levels up becomes its successor",
       2,
       concat(range(10, 130, 10), {75}),
       "[70]\n"
       "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 60]\n"
       "  [90, 110]\n    [70, 75, 80]\n    [90, 100]\n    [110, 120, 130]\n",
       {{70,
         "[75]\n"
         "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 60]\n"
         "  [90, 110]\n    [75, 80]\n    [90, 100]\n    [110, 120, 130]\n"}}},
      {"a first inner node borrows from its right sibling",
       2,
       range(10, 150, 10),
       "[70]\n"
       "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 60]\n"
       "  [90, 110, 130]\n    [70, 80]\n    [90, 100]\n    [110, 120]\n"
       "    [130, 140, 150]\n",
       {{10,
         "[90]\n"
         "  [50, 70]\n    [20, 30, 40]\n    [50, 60]\n    [70, 80]\n"
         "  [110, 130]\n    [90, 100]\n    [110, 120]\n"
         "    [130, 140, 150]\n"}}},
      {"an inner node borrows from its left sibling",
       2,
       concat(range(10, 130, 10), {55, 57, 58}),
       "[70]\n"
       "  [30, 50, 57]\n    [10, 20]\n    [30, 40]\n    [50, 55]\n"
       "    [57, 58, 60]\n"
       "  [90, 110]\n    [70, 80]\n    [90, 100]\n    [110, 120, 130]\n",
       {{130,
         "[70]\n"
         "  [30, 50, 57]\n    [10, 20]\n    [30, 40]\n    [50, 55]\n"
         "    [57, 58, 60]\n"
         "  [90, 110]\n    [70, 80]\n    [90, 100]\n    [110, 120]\n"},
        {120,
         "[57]\n"
         "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 55]\n"
         "  [70, 90]\n    [57, 58, 60]\n    [70, 80]\n"
         "    [90, 100, 110]\n"}}},
      {"a separator two levels up follows before inner nodes merge and the "
       "root shrinks",
       2,
       range(10, 130, 10),
       "[70]\n"
       "  [30, 50]\n    [10, 20]\n    [30, 40]\n    [50, 60]\n"
       "  [90, 110]\n    [70, 80]\n    [90, 100]\n    [110, 120, 130]\n",
       {{70,
         "[30, 50, 80, 110]\n  [10, 20]\n  [30, 40]\n  [50, 60]\n"
         "  [80, 90, 100]\n  [110, 120, 130]\n"}}},
      {"order 1: a leaf with room",
       1,
       range(10, 50, 10),
       "[30]\n  [20]\n    [10]\n    [20]\n  [40]\n    [30]\n    [40, 50]\n",
       {{50,
         "[30]\n  [20]\n    [10]\n    [20]\n  [40]\n    [30]\n    [40]\n"}}},
      {"order 1: an emptied leaf borrows from the right; the separator two "
       "levels up follows",
       1,
       range(10, 50, 10),
       "[30]\n  [20]\n    [10]\n    [20]\n  [40]\n    [30]\n    [40, 50]\n",
       {{30,
         "[40]\n  [20]\n    [10]\n    [20]\n  [50]\n    [40]\n    [50]\n"}}},
      {"order 1: leaves and inner nodes merge and the root shrinks",
       1,
       range(10, 50, 10),
       "[30]\n  [20]\n    [10]\n    [20]\n  [40]\n    [30]\n    [40, 50]\n",
       {{10, "[30, 40]\n  [20]\n  [30]\n  [40, 50]\n"}}},
      {"order 1: a first inner node borrows from its right sibling",
       1,
       range(1, 6),
       "[3]\n  [2]\n    [1]\n    [2]\n  [4, 5]\n    [3]\n    [4]\n"
       "    [5, 6]\n",
       {{1, "[4]\n  [3]\n    [2]\n    [3]\n  [5]\n    [4]\n    [5, 6]\n"}}},
      {"order 1: an inner node with two siblings to spare borrows from the "
       "left",
       1,
       concat(range(10, 80, 10), {15, 17}),
       "[30, 50]\n"
       "  [15, 20]\n    [10]\n    [15, 17]\n    [20]\n"
       "  [40]\n    [30]\n    [40]\n"
       "  [60, 70]\n    [50]\n    [60]\n    [70, 80]\n",
       {{40,
         "[20, 50]\n"
         "  [15]\n    [10]\n    [15, 17]\n"
         "  [30]\n    [20]\n    [30]\n"
         "  [60, 70]\n    [50]\n    [60]\n    [70, 80]\n"}}},
      {"order 1: an inner node whose siblings cannot spare merges with the "
       "left one",
       1,
       range(10, 70, 10),
       "[30, 50]\n"
       "  [20]\n    [10]\n    [20]\n"
       "  [40]\n    [30]\n    [40]\n"
       "  [60]\n    [50]\n    [60, 70]\n",
       {{40,
         "[50]\n  [20, 30]\n    [10]\n    [20]\n    [30]\n"
         "  [60]\n    [50]\n    [60, 70]\n"}}},
      {"order 1: an inner merge below the root, then down to empty",
       1,
       range(1, 8),
       "[3, 5]\n  [2]\n    [1]\n    [2]\n  [4]\n    [3]\n    [4]\n"
       "  [6, 7]\n    [5]\n    [6]\n    [7, 8]\n",
       {{3,
         "[4, 6]\n  [2]\n    [1]\n    [2]\n  [5]\n    [4]\n    [5]\n"
         "  [7]\n    [6]\n    [7, 8]\n"},
        {1,
         "[6]\n  [4, 5]\n    [2]\n    [4]\n    [5]\n"
         "  [7]\n    [6]\n    [7, 8]\n"},
        {8,
         "[6]\n  [4, 5]\n    [2]\n    [4]\n    [5]\n"
         "  [7]\n    [6]\n    [7]\n"},
        {7, "[5]\n  [4]\n    [2]\n    [4]\n  [6]\n    [5]\n    [6]\n"},
        {6, "[4, 5]\n  [2]\n  [4]\n  [5]\n"},
        {4, "[5]\n  [2]\n  [5]\n"},
        {5, "[2]\n"},
        {2, "[]\n"}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = tree_of(c.order, c.keys);
    ASSERT_EQ(outline(root), c.start);
    std::vector<uint64_t> deleted;
    for (const Step &step : c.steps) {
      SCOPED_TRACE(step.key);
      EXPECT_TRUE(bptree_delete(root, step.key));
      deleted.push_back(step.key);
      EXPECT_EQ(outline(root), step.outline);
      EXPECT_EQ(bptree_violation(root), "");
      // The data values move with their keys through borrows and merges.
      EXPECT_EQ(bptree_entries(root), remaining(c.keys, deleted));
    }
    // An emptied root is a fresh tree again: the same insertions give the
    // same shape.
    if (bptree_entries(root).empty()) {
      for (uint64_t key : c.keys) EXPECT_TRUE(bptree_insert(root, key, key));
      EXPECT_EQ(outline(root), c.start);
    }
    bptree_destroy(&root);
  }
}

TEST(BPTreeDelete, AbsentKeysChangeNothing) {
  struct Case {
    const char *name;
    int order;
    std::vector<uint64_t> keys;
  };
  const Case cases[] = {
      {"empty tree", 2, {}},
      {"one leaf", 2, {10, 20}},
      {"three levels", 2, range(10, 130, 10)},
      {"order 1", 1, range(10, 50, 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeNode *root = tree_of(c.order, c.keys);
    const std::string before = outline(root);
    for (uint64_t key : {uint64_t{0}, uint64_t{9}, uint64_t{15}, uint64_t{35},
                         uint64_t{135}, kTopBit, kMax}) {
      EXPECT_FALSE(bptree_delete(root, key)) << key;
    }
    EXPECT_EQ(outline(root), before);
    EXPECT_EQ(bptree_entries(root), remaining(c.keys, {}));
    bptree_destroy(&root);
  }
}

// ---- Against std::map ------------------------------------------------------

enum class Workload {
  kAscending,           // insert ascending, then delete ascending
  kDescending,          // insert descending, then delete descending
  kRandom,              // random inserts and deletes over a pool of keys
  kDeleteEverything,    // insert at random, delete all at random, insert again
  kDeleteHalfReinsert,  // insert, delete every other key, insert them again
  kBulkLoaded,          // bulk-load, then random inserts and deletes
};

constexpr const char *kWorkloadNames[] = {
    "Ascending",        "Descending",         "Random",
    "DeleteEverything", "DeleteHalfReinsert", "BulkLoaded"};

struct Config {
  int order;
  Workload workload;
  int size;
};

void PrintTo(const Config &config, std::ostream *out) {
  *out << "order " << config.order << ", "
       << kWorkloadNames[static_cast<int>(config.workload)] << ", "
       << config.size << " keys";
}

std::string config_name(const testing::TestParamInfo<Config> &info) {
  return "Order" + std::to_string(info.param.order) +
         kWorkloadNames[static_cast<int>(info.param.workload)] +
         std::to_string(info.param.size);
}

struct Operation {
  bool insert;  // else delete
  uint64_t key;
};

// A script: its operations, cut into batches after each of which the tree is
// compared with the map in full.
struct Script {
  std::vector<uint64_t> bulk_keys;  // loaded before the operations, ascending
  std::vector<Operation> operations;
  std::vector<size_t> batch_ends;
};

// Appends one phase of operations as about kBatchesPerPhase batches.
void add_phase(Script *script, bool insert, const std::vector<uint64_t> &keys) {
  constexpr size_t kBatchesPerPhase = 4;
  const size_t batch = keys.size() / kBatchesPerPhase + 1;
  for (size_t i = 0; i < keys.size(); ++i) {
    script->operations.push_back({insert, keys[i]});
    if ((i + 1) % batch == 0 || i + 1 == keys.size()) {
      script->batch_ends.push_back(script->operations.size());
    }
  }
}

// Random inserts (three in five) and deletes over a pool of keys, so that
// most deletes find their key and the tree grows and shrinks in turn.
void add_random_phase(Script *script, const std::vector<uint64_t> &pool,
                      size_t count, std::mt19937_64 *random) {
  constexpr size_t kBatches = 6;
  for (size_t i = 0; i < count; ++i) {
    script->operations.push_back(
        {(*random)() % 5 < 3, pool[(*random)() % pool.size()]});
    if ((i + 1) % (count / kBatches + 1) == 0 || i + 1 == count) {
      script->batch_ends.push_back(script->operations.size());
    }
  }
}

Script make_script(const Config &config, std::mt19937_64 *random) {
  const auto size = static_cast<uint64_t>(config.size);
  // Keys spread over the whole unsigned range, so that the top bit is set in
  // half of them and the extremes 0 and 2^64 - 1 are among them.
  std::vector<uint64_t> keys;
  for (uint64_t i = 0; i < size; ++i) keys.push_back(i * (kMax / (size - 1)));
  keys.back() = kMax;
  std::vector<uint64_t> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), *random);

  Script script;
  switch (config.workload) {
    case Workload::kAscending:
      add_phase(&script, true, keys);
      add_phase(&script, false, keys);
      break;
    case Workload::kDescending:
      std::reverse(keys.begin(), keys.end());
      add_phase(&script, true, keys);
      add_phase(&script, false, keys);
      break;
    case Workload::kRandom:
      add_random_phase(&script, shuffled, 3 * size, random);
      break;
    case Workload::kDeleteEverything:
      add_phase(&script, true, shuffled);
      std::shuffle(shuffled.begin(), shuffled.end(), *random);
      add_phase(&script, false, shuffled);
      add_phase(&script, true, {shuffled.begin(), shuffled.begin() + 100});
      break;
    case Workload::kDeleteHalfReinsert: {
      std::vector<uint64_t> half;
      for (size_t i = 0; i < keys.size(); i += 2) half.push_back(keys[i]);
      add_phase(&script, true, shuffled);
      add_phase(&script, false, half);
      add_phase(&script, true, half);
      break;
    }
    case Workload::kBulkLoaded:
      script.bulk_keys = keys;
      script.batch_ends.push_back(0);
      add_random_phase(&script, shuffled, size, random);
      break;
  }
  return script;
}

class BPTreeMixedAgainstMap : public testing::TestWithParam<Config> {};

// Runs the script on the tree and on a std::map; every insert and delete must
// give the map's answer, and after every batch the tree must agree with the
// map in full (bptree_model_difference): pass bptree_verify, walk in order to
// exactly the map's entries, find stored keys with their values, miss absent
// neighbours, and count the map's entries, an emptied tree as the one leaf
// that bptree_init makes.
TEST_P(BPTreeMixedAgainstMap, AgreesAfterEveryBatch) {
  const Config config = GetParam();
  std::mt19937_64 random(20261222u + static_cast<unsigned>(config.order) +
                         static_cast<unsigned>(config.workload));
  const Script script = make_script(config, &random);

  BPTreeModel model;
  std::vector<uint64_t> bulk_data;
  for (uint64_t key : script.bulk_keys) {
    bulk_data.push_back(random());
    model[key] = bulk_data.back();
  }
  BPTreeNode *root =
      bptree_bulk_load(config.order, script.bulk_keys.data(), bulk_data.data(),
                       static_cast<int64_t>(script.bulk_keys.size()));
  ASSERT_NE(root, nullptr);

  size_t next = 0;
  for (size_t end : script.batch_ends) {
    for (; next < end; ++next) {
      const Operation &operation = script.operations[next];
      if (operation.insert) {
        const uint64_t value = random();
        const bool is_new = model.count(operation.key) == 0;
        ASSERT_EQ(bptree_insert(root, operation.key, value), is_new);
        model[operation.key] = value;
      } else {
        const bool stored = model.erase(operation.key) == 1;
        ASSERT_EQ(bptree_delete(root, operation.key), stored);
      }
    }
    ASSERT_EQ(bptree_model_difference(root, model), "")
        << "after " << end << " operations";
  }
  bptree_destroy(&root);
}

std::vector<Config> configs() {
  std::vector<Config> all;
  for (int order : {1, 2, 3, 4, 5, 6, 7, 8, 16, 64, 128}) {
    for (int w = 0; w <= static_cast<int>(Workload::kBulkLoaded); ++w) {
      const auto workload = static_cast<Workload>(w);
      // Order 1 ascending reaches 17 inner levels at 150,000 keys, one more
      // than a descent's path holds on the stack; order 128 needs 100,000
      // keys for three levels. The others stay small to keep the run short.
      int size = 5000;
      if (order == 1 && workload == Workload::kAscending) size = 150000;
      if (order == 128 && workload == Workload::kRandom) size = 100000;
      all.push_back({order, workload, size});
    }
  }
  return all;
}

INSTANTIATE_TEST_SUITE_P(Configurations, BPTreeMixedAgainstMap,
                         testing::ValuesIn(configs()), config_name);

}  // namespace
