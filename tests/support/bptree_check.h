// Readings of a tree for tests and fuzz targets, beside the public checker
// bptree_verify. They read the node fields directly.
#ifndef TEST_SUPPORT_BPTREE_CHECK_H_
#define TEST_SUPPORT_BPTREE_CHECK_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Returns "" when bptree_verify accepts the tree below root, else its message,
// so that a failed expectation shows the broken rule.
std::string bptree_violation(BPTreeNode *root);

// The (key, data) entries of the leaves, left to right, read without the
// cursor so that it can be checked against them.
std::vector<std::pair<uint64_t, uint64_t>> bptree_entries(
    const BPTreeNode *root);

#endif  // TEST_SUPPORT_BPTREE_CHECK_H_
