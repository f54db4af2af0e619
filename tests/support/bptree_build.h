// Trees for tests: built by hand or by insertion, printed as outlines, walked
// by a cursor, and checked for leaks.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_BPTREE_BUILD_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_BPTREE_BUILD_H_

#include <directory_index/bptree.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

// Builds a node by hand, for tests that must not rely on insertion or that
// need a tree no operation makes. A leaf stores key * 10 under each key; a
// node given children is an inner node.
BPTreeNode *make_node(int order, std::initializer_list<uint64_t> keys,
                      std::initializer_list<BPTreeNode *> children = {});

// Inserts keys in order into a new tree, each with the data value key + 1.
BPTreeNode *tree_of(int order, const std::vector<uint64_t> &keys);

// The outline that bptree_fprint writes of root at depth, read back from a
// memory stream; bptree_print writes the same to standard output.
std::string outline(BPTreeNode *root, int depth = 0);

// Walks a new cursor from start to its end; past the end, further calls must
// keep returning false and store nothing (a failure is the current test's).
std::vector<std::pair<uint64_t, uint64_t>> walk(BPTreeNode *root,
                                                uint64_t start);

// first, first + step, ... up to and including last.
std::vector<uint64_t> range(uint64_t first, uint64_t last, int64_t step = 1);

std::vector<uint64_t> concat(std::vector<uint64_t> keys,
                             std::initializer_list<uint64_t> more);

// Fails the current test when anything allocated so far is unreachable.
// Without the sanitizer it checks nothing: valgrind's run of the tests does
// the same job.
void expect_no_leak();

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_BPTREE_BUILD_H_
