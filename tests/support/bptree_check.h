// An executable form of the invariants stated above BPTreeNode, for tests and
// fuzz targets. It reads the node fields directly.
#ifndef TEST_SUPPORT_BPTREE_CHECK_H_
#define TEST_SUPPORT_BPTREE_CHECK_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bptree.h"

// Returns "" when the tree below root keeps every invariant, else a line
// naming the first broken one and the node's keys.
std::string bptree_check(const BPTreeNode *root);

// The (key, data) entries of the leaves, left to right.
std::vector<std::pair<uint64_t, uint64_t>> bptree_entries(
    const BPTreeNode *root);

#endif  // TEST_SUPPORT_BPTREE_CHECK_H_
