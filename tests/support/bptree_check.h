// Readings of a tree for tests, fuzz targets and the soak, beside the public
// checker bptree_verify, and the one check of a tree against a std::map model
// that all of them share. Free of any test framework: each reports what it
// finds as text, and the caller decides how to fail.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_BPTREE_CHECK_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_BPTREE_CHECK_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class BPTreeMap;

// The entries a tree should hold.
using BPTreeModel = std::map<uint64_t, uint64_t>;

// Returns "" when bptree_verify accepts the tree below root, else its message,
// so that a failed expectation shows the broken rule.
std::string bptree_violation(BPTreeNode *root);

// The (key, data) entries of the leaves, left to right, read without the
// cursor so that it can be checked against them.
std::vector<std::pair<uint64_t, uint64_t>> bptree_entries(
    const BPTreeNode *root);

// Holds the tree below root against model and returns the first difference
// as one line of text, or "" when they agree. It checks that:
//   - bptree_verify accepts the tree (checked first: nothing else is read
//     from a tree that breaks an invariant);
//   - a cursor from key 0 walks exactly model's entries, in order, and once
//     past the end stays there, storing nothing;
//   - bptree_search finds every key of model with its value;
//   - it misses, leaving *data as it was, every absent neighbour of a stored
//     key (key - 1 and key + 1, wrapping at 2^64), the keys most likely to be
//     found by mistake, and the extremes 0 and 2^64 - 1 when absent;
//   - bptree_stats agrees, as bptree_stats_difference checks it.
// The walk and the searches share one pass in ascending key order, so a
// search's difference at one entry comes before the walk's at a later one.
// Costs O(n log n) for n entries.
// REQUIRES: root is a live root.
std::string bptree_model_difference(BPTreeNode *root, const BPTreeModel &model);

// The same check through the map's own members: verify, iteration in place of
// the cursor, find in place of bptree_search, and stats; size must be
// model's too.
// REQUIRES: map holds a tree (it has not been moved from since it last did).
std::string bptree_model_difference(const BPTreeMap &map,
                                    const BPTreeModel &model);

// Returns "" when stats are those of a valid tree of this order holding
// entries: that many entries, at least one level and one leaf, inner nodes
// iff there is more than one level, a single empty leaf when entries is 0,
// and heap_bytes of expected_node_bytes(order) per node; else the first
// difference.
std::string bptree_stats_difference(const BPTreeStats &stats, int order,
                                    int64_t entries);

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_BPTREE_CHECK_H_
