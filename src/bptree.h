// bptree: an ordered index from uint64_t keys to uint64_t data values, kept as
// a B+ tree. There is no tree object: a tree is its root node, and the root
// stays the same node for the tree's whole life, so a plain pointer to it is
// the tree's handle through every insertion.
//
// A node of order k (every node of one tree has the same order):
//
//   keys     [ K0 | K1 | ... | K(n-1) ]            room for 2k, n = keys_length
//   data     [ D0 | D1 | ... | D(n-1) ]            leaves: Di stored under Ki
//   children [ C0 | C1 | ... | Cn ]                inner nodes: n + 1 subtrees
//
// Invariants that every operation keeps:
//   1. 0 <= keys_length <= 2k; every node but the root holds at least k keys.
//   2. Keys strictly ascend under unsigned comparison: a tree holds each key
//      once (inserting a stored key replaces its data value).
//   3. In a leaf, children_length == 0 and data_length == keys_length.
//   4. In an inner node, children_length == keys_length + 1, and Ki equals the
//      smallest key in the subtree Ci+1. Every key in Ci is < Ki, every key in
//      Ci+1 is >= Ki: a key equal to a separator lives to its right. An inner
//      node's data holds nothing of meaning.
//   5. All leaves lie at the same depth; the tree grows only at the root.
//   6. Elements at and beyond a length counter are unset and never read.
//
// Ownership: a node owns its three arrays and, through children, every node
// below it; whoever holds the root pointer owns the tree. Nodes are released
// only by bptree_destroy.
//
// Not thread-safe: a tree must not be read while it is being changed.
#ifndef BPTREE_H_
#define BPTREE_H_

#include <climits>
#include <cstdint>

// The largest order whose 2 * order + 1 children still count in an int.
constexpr int kMaxOrder = (INT_MAX - 1) / 2;

struct BPTreeNode {
  int order;              // k: fixes the capacities below; >= 1
  bool is_leaf;           // a node is born a leaf; only splits change it
  int keys_length;        // keys in use
  uint64_t *keys;         // room for 2k
  int data_length;        // data values in use; meaningful in leaves
  uint64_t *data;         // room for 2k
  int children_length;    // children in use; 0 in a leaf
  BPTreeNode **children;  // room for 2k + 1
};

// Returns a new, empty leaf of the given order: a new, empty tree.
// An order outside 1 ... kMaxOrder cannot hold a tree: one line naming it goes
// to standard error and the process aborts.
BPTreeNode *bptree_init(int order);

// Releases *root and every node below it, children before their parent, and
// sets *root to null.
// REQUIRES: *root is a live node (a tree is destroyed once).
void bptree_destroy(BPTreeNode **root);

// Stores data under key in the tree whose root is root. A key already stored
// has its data value replaced; the tree's shape does not change then.
// Works at any height; the root stays the same node.
void bptree_insert(BPTreeNode *root, uint64_t key, uint64_t data);

// Returns true iff the tree below root holds key, and then stores its data
// value in *data; otherwise *data is left as it was.
bool bptree_search(BPTreeNode *root, uint64_t key, uint64_t *data);

// Writes the subtree below root to standard output as an outline: one array
// line of keys per node, in pre-order, indented two spaces per level starting
// at depth (a depth of 0 or less is not indented). Data values never appear.
void bptree_print(BPTreeNode *root, int depth);

#endif  // BPTREE_H_
