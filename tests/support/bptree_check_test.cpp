// The model check that the tests, the fuzz targets and the soak share must
// accept a tree that holds the model and name the first difference otherwise;
// a check that accepted everything would let every one of them pass.
#include "bptree_check.h"

#include <directory_index/BPTreeMap.h>
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bptree_build.h"
#include "test_constants.h"

namespace {

// The model of tree_of(order, keys): each key with the data value key + 1.
BPTreeModel model_of(const std::vector<uint64_t> &keys) {
  BPTreeModel model;
  for (uint64_t key : keys) model[key] = key + 1;
  return model;
}

TEST(BPTreeModelDifference, AgreesOnlyWithTheEntriesTheTreeHolds) {
  // Three levels at order 1, with keys at both ends of the range, so that
  // neighbours wrap and are stored at both ends.
  const std::vector<uint64_t> keys = {0, 1, 2, 10, 20, 30, kMax - 1, kMax};
  struct Case {
    const char *name;
    BPTreeModel model;
    const char *difference;  // the start of the expected difference
  };
  BPTreeModel other_value = model_of(keys);
  other_value[20] = 7;
  BPTreeModel more = model_of(keys);
  more[kTopBit] = 1;
  BPTreeModel fewer = model_of(keys);
  fewer.erase(20);
  BPTreeModel no_neighbour = model_of(keys);
  no_neighbour.erase(kMax);
  const Case cases[] = {
      {"the same entries", model_of(keys), ""},
      {"another value", other_value, "walk: entry 4 is (20, 21)"},
      {"a key the tree lacks", more, "walk: entry 6 is (18446744073709551614"},
      {"a key the model lacks", fewer,
       "walk: entry 4 is (20, 21); the model's is (30, 31)"},
      // The walk would show it too, but the search of the last key's
      // neighbour comes first.
      {"a neighbour the model lacks", no_neighbour,
       "search: finds (18446744073709551615, 0), a key the model does not "
       "hold"},
      {"no entries", {}, "walk: past the model's 0 entries, the entry (0, 1)"},
  };
  BPTreeNode *root = tree_of(1, keys);
  BPTreeStats stats;
  bptree_stats(root, &stats);
  ASSERT_GE(stats.height, 3);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string difference = bptree_model_difference(root, c.model);
    EXPECT_EQ(difference.rfind(c.difference, 0), 0u) << difference;
    if (c.difference[0] == '\0') {
      EXPECT_EQ(difference, "");
    }
  }
  bptree_destroy(&root);

  BPTreeNode *empty = bptree_init(2);
  EXPECT_EQ(bptree_model_difference(empty, {}), "");
  bptree_destroy(&empty);
}

TEST(BPTreeModelDifference, ReportsABrokenInvariantFirst) {
  // The leaf's keys descend: the walk would agree with no model.
  BPTreeNode *root = make_node(2, {20, 10});
  const std::string difference =
      bptree_model_difference(root, {{10, 100}, {20, 200}});
  EXPECT_EQ(difference.rfind("bptree_verify: ", 0), 0u) << difference;
  bptree_destroy(&root);
}

TEST(BPTreeModelDifference, ChecksAMapThroughItsMembers) {
  BPTreeMap map(1);
  for (uint64_t key : {kMax, uint64_t{0}, uint64_t{5}}) {
    map.insert_or_assign(key, key + 1);
  }
  EXPECT_EQ(bptree_model_difference(map, model_of({0, 5, kMax})), "");
  EXPECT_EQ(bptree_model_difference(map, model_of({0, 5})),
            "size: 3; the model holds 2");
  EXPECT_EQ(bptree_model_difference(map, {{0, 1}, {5, 6}, {kMax, 9}}),
            "walk: entry 2 is (18446744073709551615, 0); the model's is "
            "(18446744073709551615, 9)");
}

TEST(BPTreeStatsDifference, NamesEachFieldThatDisagrees) {
  BPTreeNode *root = tree_of(2, range(10, 130, 10));
  BPTreeStats stats;
  bptree_stats(root, &stats);
  bptree_destroy(&root);
  ASSERT_EQ(bptree_stats_difference(stats, 2, 13), "");
  struct Case {
    const char *name;
    void (*change)(BPTreeStats *stats);
    int order;
    int64_t entries;
    const char *difference;
  };
  const Case cases[] = {
      {"entries", [](BPTreeStats *) {}, 2, 12,
       "bptree_stats: 13 entries; the model holds 12"},
      {"no inner nodes above one level",
       [](BPTreeStats *s) { s->inner_nodes = 0; }, 2, 13,
       "bptree_stats: height 3, 6 leaves and 0 inner nodes, where"},
      {"heap bytes of another order", [](BPTreeStats *) {}, 3, 13,
       "bptree_stats: heap_bytes"},
      {"an empty tree of two leaves",
       [](BPTreeStats *s) {
         s->entries = 0;
         s->height = 1;
         s->inner_nodes = 0;
       },
       2, 0, "bptree_stats: height 1, 6 leaves and 0 inner nodes for no"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeStats changed = stats;
    c.change(&changed);
    const std::string difference =
        bptree_stats_difference(changed, c.order, c.entries);
    EXPECT_EQ(difference.rfind(c.difference, 0), 0u) << difference;
  }
}

}  // namespace
