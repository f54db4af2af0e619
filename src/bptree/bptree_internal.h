// The node helpers that the files of the bptree module share: the descent
// rule, the fill tests, node allocation and release, and the path of a
// descent. Private to the module; the invariants these helpers keep are the
// ones stated at the top of bptree.h.
#ifndef DIRECTORY_INDEX_BPTREE_INTERNAL_H_
#define DIRECTORY_INDEX_BPTREE_INTERNAL_H_

#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdlib>
#include <cstring>

#include "checked_alloc.h"

namespace bptree_internal {

// Writes the order's refusal, as from caller, and aborts unless
// 1 <= order <= kMaxOrder.
void check_order(const char *caller, int order);

// Frees node's record and its three arrays, not its children.
void node_free(BPTreeNode *node);

// Moves left_node's keys from right_index on (with their data values, in a
// leaf) to the end of right_node, then cuts left_node to left_index entries;
// redistribute_children does the same with children. Splits move a node's
// upper part into a new right node; a merge or the root's collapse moves a
// whole node (left_index = right_index = 0) onto the end of another.
void redistribute_keys(BPTreeNode *left_node, BPTreeNode *right_node,
                       int left_index, int right_index);
void redistribute_children(BPTreeNode *left_node, BPTreeNode *right_node,
                           int left_index, int right_index);

// The bytes a node of this order asks of malloc: its record and three arrays,
// as bptree_init allocates them.
inline int64_t node_heap_bytes(int order) {
  const auto k = static_cast<int64_t>(order);
  return static_cast<int64_t>(sizeof(BPTreeNode)) +
         4 * k * static_cast<int64_t>(sizeof(uint64_t)) +
         (2 * k + 1) * static_cast<int64_t>(sizeof(BPTreeNode *));
}

inline bool has_maximum_keys(const BPTreeNode *node) {
  return node->keys_length == 2 * node->order;
}

// Returns lower_bound's index of key among node's keys and stores whether key
// stands there. On a node's distinct keys that is the index of key when it is
// stored, and otherwise the index at which it would be inserted. The node's
// keys strictly ascend (invariant 2), so the branch-free search gives it.
inline int locate(const BPTreeNode *node, uint64_t key, bool *stored) {
  const int index =
      sorted_array_lower_bound_distinct(node->keys_length, node->keys, key);
  *stored = index < node->keys_length && node->keys[index] == key;
  return index;
}

// The descent rule: the number of separators <= key, so that a key equal to
// separator i is looked for in child i + 1. Stores in *is_separator whether
// key is one of node's separators.
inline int child_index_for(const BPTreeNode *node, uint64_t key,
                           bool *is_separator) {
  const int child_index = locate(node, key, is_separator);
  return child_index + (*is_separator ? 1 : 0);
}

inline int child_index_for(const BPTreeNode *node, uint64_t key) {
  bool is_separator;
  return child_index_for(node, key, &is_separator);
}

// A descent's path lives in the caller's buffer of this many entries; deeper
// trees move it to the heap, doubling its room each time. That many inner
// levels hold at least 2^16 keys even at order 1, and more than 3^16 at order
// 2, so the heap is rarely touched.
constexpr int kInlinePathCapacity = 16;
static_assert((kInlinePathCapacity & (kInlinePathCapacity - 1)) == 0,
              "path growth derives the capacity from the length");

// Makes room in *path for an entry at index length, moving the path to a heap
// array of twice the room when it is full. The capacity follows from the
// length alone: kInlinePathCapacity (the caller's buffer) up to that length,
// and the length rounded up to a power of two beyond it.
template <typename T>
void path_reserve(int length, T **path) {
  if (length < kInlinePathCapacity || (length & (length - 1)) != 0) return;
  T *bigger = checked_allocate_array<T>(2 * static_cast<int64_t>(length),
                                        "bptree: path of a deep descent");
  std::memcpy(bigger, *path, static_cast<size_t>(length) * sizeof(T));
  if (length > kInlinePathCapacity) std::free(*path);
  *path = bigger;
}

// Frees the path if path_reserve moved it off the caller's buffer.
template <typename T>
void path_release(T *path, const T *inline_buffer) {
  if (path != inline_buffer) std::free(path);
}

// One step of a descent: an inner node and the index of the child taken.
// Insertion and deletion keep the index for the way back up, so that no node
// is searched twice in one operation: a split child's separator goes in at
// its parent's child_index. The observer is shown the same steps.
using PathStep = BPTreePathStep;

// The process's observer (bptree_set_observer); null when none listens.
extern BPTreeObserver observer;
extern void *observer_context;

// Whether anyone listens. Insertion and deletion test it once, on entry, and
// run an instance of their template made with the reports or one made
// without them; the search and the cursor test it at their rare points, and
// only then build their event, out of the way of the common path.
inline bool observed() { return __builtin_expect(observer != nullptr, 0); }

// Tells the observer of event, whose unset fields are as bptree.h says.
// REQUIRES: observed().
[[gnu::cold]] void notify(BPTreeEvent event);

// The two events that most operations report, a descent and a change to
// one leaf's entries. REQUIRES: observed().
[[gnu::cold]] void notify_descent(const BPTreeNode *root, const PathStep *path,
                                  int path_length, const BPTreeNode *leaf,
                                  uint64_t key);
[[gnu::cold]] void notify_leaf_change(BPTreeEventKind kind,
                                      const BPTreeNode *root,
                                      const BPTreeNode *leaf, uint64_t key);

}  // namespace bptree_internal

#endif  // DIRECTORY_INDEX_BPTREE_INTERNAL_H_
