// The node helpers that the files of the bptree module share: the descent
// rule, the fill tests, node allocation and release, and the path of a
// descent. Private to the module; the invariants these helpers keep are the
// ones stated at the top of bptree.h.
#ifndef DIRECTORY_INDEX_BPTREE_INTERNAL_H_
#define DIRECTORY_INDEX_BPTREE_INTERNAL_H_

#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "checked_alloc.h"

namespace directory_index::bptree_internal {

// Writes the order's refusal, as from caller, and aborts unless
// 1 <= order <= kMaxOrder.
void check_order(const char *caller, int order);

// A node is one heap block, laid out so that a descent reads it front to
// back: the record, room for 2k keys, then one room that a leaf uses for its
// 2k data values and an inner node for its 2k + 1 children. The record's data
// and children both point at that room: a leaf never reads its children
// (children_length is 0) and nothing reads an inner node's data, so each
// array keeps room for its full capacity while the node pays for the larger
// of the two alone. The room starts at the same offset in both kinds, so a
// prefetch of a child need not know the child's kind.
constexpr size_t kNodeKeysOffset = sizeof(BPTreeNode);
static_assert(kNodeKeysOffset % alignof(uint64_t) == 0 &&
                  alignof(uint64_t) % alignof(BPTreeNode *) == 0,
              "the arrays follow the record, each aligned for its elements");

inline size_t node_room_offset(int order) {
  return kNodeKeysOffset + 2 * static_cast<size_t>(order) * sizeof(uint64_t);
}

// The shared room: the larger of 2k data values and 2k + 1 children, which
// on 64-bit targets is the children's, and on wasm32 (4-byte pointers) the
// data's.
inline size_t node_room_bytes(int order) {
  const size_t data = 2 * static_cast<size_t>(order) * sizeof(uint64_t);
  const size_t children =
      (2 * static_cast<size_t>(order) + 1) * sizeof(BPTreeNode *);
  return data > children ? data : children;
}

// Frees node's block (the record and its arrays), not its children.
void node_free(BPTreeNode *node);

// Makes node a leaf or an inner node. Its data and children share one room,
// so a change of kind moves nothing.
// REQUIRES: node holds no data values and no children, which the other kind
// would read as its own (growth and the root's collapse empty the root first).
inline void node_set_kind(BPTreeNode *node, bool is_leaf) {
  node->is_leaf = is_leaf;
}

// Moves left_node's keys from right_index on (with their data values, in a
// leaf) to the end of right_node, then cuts left_node to left_index entries;
// redistribute_children does the same with children. Splits move a node's
// upper part into a new right node; a merge or the root's collapse moves a
// whole node (left_index = right_index = 0) onto the end of another. Neither
// touches the array a node's kind does not use: in a leaf that room holds
// the data values, in an inner node the children.
void redistribute_keys(BPTreeNode *left_node, BPTreeNode *right_node,
                       int left_index, int right_index);
void redistribute_children(BPTreeNode *left_node, BPTreeNode *right_node,
                           int left_index, int right_index);

// The bytes of a node's block, as bptree_init allocates it: the record, the
// keys and the shared room.
inline int64_t node_heap_bytes(int order) {
  return static_cast<int64_t>(node_room_offset(order) + node_room_bytes(order));
}

// What a descent asks for of a child's block before it reads any of it: the
// record, room for all 2k keys (which of them the search reads, only the keys
// can tell), and the first k + 1 entries of the room after them, the part
// that every node but the root has in use. Each line asked for costs an
// instruction even when cached, and each line left out may be a wait; this
// cut is the one measured best (docs/performance.md, Prefetch). Larger
// orders stop at kPrefetchBound, lest one node's requests fill the miss
// buffers and hold back its own search.
constexpr size_t kCacheLine = 64;
constexpr size_t kPrefetchBound = 40 * kCacheLine;

inline size_t node_prefetch_bytes(int order) {
  const size_t wanted = node_room_offset(order) +
                        (static_cast<size_t>(order) + 1) * sizeof(uint64_t);
  return wanted < kPrefetchBound ? wanted : kPrefetchBound;
}

// Asks for the lines of node's block named above: called as soon as the
// child's address is known, with the tree's order, which the parent gives.
// Four lines a step; the last may reach up to three lines past the cut,
// which a prefetch may do (it never faults). Always inlined: out of line, in
// a caller with another target attribute, it would be a call.
__attribute__((always_inline)) inline void prefetch_node(const BPTreeNode *node,
                                                         int order) {
  const auto start = reinterpret_cast<uintptr_t>(node);
  const uintptr_t end = start + node_prefetch_bytes(order);
  for (uintptr_t line = start & ~(kCacheLine - 1); line < end;
       line += 4 * kCacheLine) {
    const auto *p = reinterpret_cast<const char *>(line);
    __builtin_prefetch(p);
    __builtin_prefetch(p + kCacheLine);
    __builtin_prefetch(p + 2 * kCacheLine);
    __builtin_prefetch(p + 3 * kCacheLine);
  }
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

// The descent rule as descend's choice of child: toward key's leaf. The
// descent of insertion, of the search and of a cursor's start at a key.
inline auto toward(uint64_t key) {
  return [key](const BPTreeNode *node) { return child_index_for(node, key); };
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

// The observer as one operation holds it: taken from the thread's
// (bptree_set_observer) once, on entry, and used to the operation's end, so
// that an observer that sets or clears the thread's in the middle changes
// only the operations that follow.
struct Observer {
  BPTreeObserver call;  // null when none listens
  void *context;
};

// The thread's observer. __thread rather than thread_local: it is
// constant-initialised, so that reading it is one load relative to the
// thread pointer, with no check for a dynamic initialiser another file might
// have; initial-exec, so that a shared build reads it as the static one is
// read, without a call to find the thread's block.
extern __thread Observer thread_observer
    __attribute__((tls_model("initial-exec")));

// The observer that an operation starting now holds.
inline Observer current_observer() { return thread_observer; }

// Whether anyone listens. Insertion and deletion test it once, on entry, and
// run an instance of their template made with the reports or one made
// without them; the search and the cursor test it at their rare points, and
// only then build their event, out of the way of the common path.
inline bool observed(Observer observer) {
  return __builtin_expect(observer.call != nullptr, 0);
}

// Tells observer of event, whose unset fields are as bptree.h says. noexcept:
// an observer that throws ends the process here, before the throw can leave
// a change half made.
// REQUIRES: observed(observer).
[[gnu::cold]] void notify(Observer observer, BPTreeEvent event) noexcept;

// The two events that most operations report, a descent and a change to
// one leaf's entries. REQUIRES: observed(observer).
[[gnu::cold]] void notify_descent(Observer observer, const BPTreeNode *root,
                                  const PathStep *path, int path_length,
                                  const BPTreeNode *leaf,
                                  uint64_t key) noexcept;
[[gnu::cold]] void notify_leaf_change(Observer observer, BPTreeEventKind kind,
                                      const BPTreeNode *root,
                                      const BPTreeNode *leaf,
                                      uint64_t key) noexcept;

// The child at index of node, asked for (prefetch_node) as soon as its
// address is known: every step from a node to its child, down or across.
[[gnu::always_inline]] inline BPTreeNode *enter_child(const BPTreeNode *node,
                                                      int index, int order) {
  BPTreeNode *child = node->children[index];
  prefetch_node(child, order);
  return child;
}

// The descent from root to a leaf, which every operation that takes one
// shapes with two policies: child_index(node) names the child to take at each
// inner node, and step(node, index) sees each step taken, root first (a path
// records them; the plain search keeps nothing). Returns the leaf. Node is
// BPTreeNode or const BPTreeNode. Always inlined, so that each caller's
// policies compile into its own loop.
template <typename Node, typename ChildIndex, typename Step>
[[gnu::always_inline]] inline Node *descend(Node *root, ChildIndex child_index,
                                            Step step) {
  Node *node = root;
  const int order = root->order;
  while (!node->is_leaf) {
    const int index = child_index(static_cast<const BPTreeNode *>(node));
    Node *child = enter_child(node, index, order);
    step(node, index);
    node = child;
  }
  return node;
}

// The descent that records its path: every inner node passed, root first,
// with the index of the child taken. *path starts as the caller's buffer of
// kInlinePathCapacity entries and may be replaced by a heap array;
// *path_length counts the steps recorded so far, so child_index may read it
// to learn which step it is choosing.
template <typename ChildIndex>
[[gnu::always_inline]] inline BPTreeNode *descend_recording(
    BPTreeNode *root, ChildIndex child_index, int *path_length,
    PathStep **path) {
  *path_length = 0;
  return descend(root, child_index, [&](BPTreeNode *node, int index) {
    path_reserve(*path_length, path);
    (*path)[(*path_length)++] = {node, index};
  });
}

// The descent to the leaf where key belongs, by the descent rule, recording
// the path: insertion's, and the observed search's.
[[gnu::always_inline]] inline BPTreeNode *find_leaf(BPTreeNode *root,
                                                    uint64_t key,
                                                    int *path_length,
                                                    PathStep **path) {
  return descend_recording(root, toward(key), path_length, path);
}

// A new cursor just before the entry at index of leaf, reached from root by
// the path_length steps of path, which it copies: where an insertion left
// its key, with the path its descent recorded. With a null leaf (a split
// moved the entry, and the path no longer leads to it) it descends from
// root to key instead. Reports nothing to the observer, which saw the
// insertion's descent.
BPTreeCursor *cursor_at(const BPTreeNode *root, const PathStep *path,
                        int path_length, const BPTreeNode *leaf, int index,
                        uint64_t key);

}  // namespace directory_index::bptree_internal

// The module's short name inside the library, which its files use; no
// symbol bears it.
namespace bptree_internal = directory_index::bptree_internal;

#endif  // DIRECTORY_INDEX_BPTREE_INTERNAL_H_
