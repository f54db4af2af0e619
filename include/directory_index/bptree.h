// bptree: an ordered index from uint64_t keys to uint64_t data values, kept as
// a B+ tree. There is no tree object: a tree is its root node, and the root
// stays the same node for the tree's whole life, so a plain pointer to it is
// the tree's handle through every insertion and deletion.
//
// A node of order k (every node of one tree has the same order):
//
//   keys     [ K0 | K1 | ... | K(n-1) ]            room for 2k, n = keys_length
//   data     [ D0 | D1 | ... | D(n-1) ]            leaves: Di stored under Ki
//   children [ C0 | C1 | ... | Cn ]                inner nodes: n + 1 subtrees
//
// Invariants that every operation keeps (bptree_verify checks each of them):
//   1. 0 <= keys_length <= 2k; every node but the root holds at least k keys.
//   2. Keys strictly ascend under unsigned comparison: a tree holds each key
//      once (inserting a stored key replaces its data value).
//   3. In a leaf, children_length == 0 and data_length == keys_length.
//   4. In an inner node, keys_length >= 1, children_length == keys_length + 1,
//      and Ki equals the smallest key in the subtree Ci+1. Every key in Ci is
//      < Ki, every key in Ci+1 is >= Ki: a key equal to a separator lives to
//      its right. An inner node's data holds nothing of meaning.
//   5. All leaves lie at the same depth; the tree grows and shrinks only at
//      the root.
//   6. Every node has the root's order.
//   7. Elements at and beyond a length counter are unset and never read.
//
// Deletion keeps them with one fixed rule, so that the shape after any
// sequence of operations can be predicted:
//   - The entry leaves its leaf. If the key was also a separator (the
//     smallest key of some subtree), that one separator becomes the key's
//     successor, the new smallest key of the same subtree.
//   - A node left with k - 1 keys first borrows one entry from its left
//     sibling (the child just before it in the same parent), if that sibling
//     holds more than k keys; else one from its right sibling, if that one
//     holds more than k; else it merges with its left sibling, or with its
//     right sibling when it is the first child. A merge keeps the left node,
//     frees the right one, and removes their separator from the parent, which
//     may then be short a key in turn. An inner node borrows by rotation: the
//     parent's separator comes down, the sibling's outermost key goes up, and
//     the sibling's outermost child moves across.
//   - When the root is an inner node left with a single child, that child's
//     contents move up into the root object and the child is freed: the only
//     place where the height shrinks. Deleting every key leaves the root an
//     empty leaf, as bptree_init made it.
//
// Ownership: a node owns its three arrays and, through children, every node
// below it; whoever holds the root pointer owns the tree. Nodes are released
// by bptree_destroy, and by bptree_delete when a merge empties one.
//
// Memory: no call keeps memory between calls. What a call needs beyond the
// tree's nodes (a path of parents deeper than its stack buffer, a level of
// nodes during a bulk load) it frees before it returns; a cursor owns its
// path until BPTreeCursor_destroy.
//
// Not thread-safe: a tree must not be read while it is being changed. Two
// trees may be used from two threads.
#ifndef DIRECTORY_INDEX_BPTREE_H_
#define DIRECTORY_INDEX_BPTREE_H_

// The header is C11 as well as C++17: plain structs, enumerators for the
// constants, and C linkage, so that C programs and other languages' foreign
// function interfaces call the same functions C++ does.
#include <directory_index/export.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

DIRECTORY_INDEX_BEGIN_DECLARATIONS

typedef struct BPTreeNode BPTreeNode;
typedef struct BPTreeStats BPTreeStats;
typedef struct BPTreeCursor BPTreeCursor;
typedef struct BPTreePathStep BPTreePathStep;
typedef struct BPTreeEvent BPTreeEvent;

// The largest order a tree may have, 2^16. Past about 128 an insertion only
// shifts more and no search gets faster (docs/performance.md); 2^16 leaves
// room to try larger nodes while one stays at about 2 MiB (two rooms of 2^17
// elements) and every count far inside an int.
DIRECTORY_INDEX_INT_CONSTANT(kMaxOrder, 1 << 16);

// The order recommended for every workload, and BPTreeMap's default. Its
// nodes of 64 to 128 keys take one or two dependent probes and a count of 32
// keys each (sorted_array_lower_bound_distinct), and a tree of 10^6 keys is
// three levels deep; order 32 is as fast up to 10^5 keys and slower beyond,
// in insertion most (docs/performance.md, Which order). The program keeps
// its own, specified, order.
DIRECTORY_INDEX_INT_CONSTANT(kRecommendedOrder, 64);

struct BPTreeNode {
  int order;              // k: fixes the capacities below; >= 1
  bool is_leaf;           // a node is born a leaf; only splits change it
  int keys_length;        // keys in use
  uint64_t *keys;         // room for 2k
  int data_length;        // data values in use; meaningful in leaves
  uint64_t *data;         // room for 2k; a leaf's
  int children_length;    // children in use; 0 in a leaf
  BPTreeNode **children;  // room for 2k + 1; an inner node's, in the room
                          // of data: a node uses one of the two
};

// ---- Lifecycle ----------------------------------------------------------

// Returns a new, empty leaf of the given order: a new, empty tree, whose root
// the caller owns and releases with bptree_destroy, once.
// An order outside 1 ... kMaxOrder cannot hold a tree: one line naming it goes
// to standard error and the process aborts.
DIRECTORY_INDEX_API BPTreeNode *bptree_init(int order);

// Returns a new tree of the given order holding the length pairs
// (keys[i], data[i]), built bottom-up in one pass with no per-key descent.
// Returns null, allocating nothing, when length is negative or the keys do
// not strictly ascend (unsigned). An order outside 1 ... kMaxOrder is refused
// as bptree_init refuses it. With length 0, keys and data may be null and the
// result is an empty tree.
//
// The shape is fixed: the leaves are the fewest that hold at most 2k entries
// each, L = ceil(length / 2k), with the entries spread in key order as evenly
// as possible, the first (length mod L) leaves taking one more. Each level
// above is built the same way over the nodes below it, with at most 2k + 1
// children per node, until one node, the root, is left. Every node but the
// root then holds at least k keys.
// A non-null result is owned by the caller, as bptree_init's is.
// REQUIRES: keys and data each point to length elements.
DIRECTORY_INDEX_API BPTreeNode *bptree_bulk_load(int order,
                                                 const uint64_t *keys,
                                                 const uint64_t *data,
                                                 int64_t length);

// Returns a new tree that is an exact copy of the tree below root: the same
// order, the same shape (every node holds the keys, data values and number
// of children of the node it copies) and so the same entries; nothing is
// shared with root. The caller owns the copy, as bptree_init's result. A
// node that cannot be allocated ends the process as bptree_init's does.
// Copies node by node, O(nodes).
// REQUIRES: root is a live root.
DIRECTORY_INDEX_API BPTreeNode *bptree_clone(const BPTreeNode *root);

// Releases *root and every node below it, children before their parent, and
// sets *root to null. Cursors over the tree may still be destroyed, never
// advanced.
// REQUIRES: root is not null; *root is a live root (a tree is destroyed once,
// and never a node below the root on its own).
DIRECTORY_INDEX_API void bptree_destroy(BPTreeNode **root);

// ---- Queries ------------------------------------------------------------

// Returns true iff the tree below root holds key, and then stores its data
// value in *data; otherwise *data is left as it was.
// REQUIRES: root is a live node; data is not null.
DIRECTORY_INDEX_API bool bptree_search(const BPTreeNode *root, uint64_t key,
                                       uint64_t *data);

// Searches the count keys of keys, as count calls of bptree_search would, in
// any order and with repeats: found[i] says whether keys[i] is stored, and
// data[i] then gets its data value, and is left as it was otherwise. Returns
// how many were found. The searches walk down the tree in groups, in lock
// step, so that many nodes are fetched from memory at once: faster than one
// call at a time on a tree larger than the cache.
// REQUIRES: root is a live root; keys, data and found each point to count
// elements (any of them may be null when count is 0).
DIRECTORY_INDEX_API size_t bptree_search_batch(const BPTreeNode *root,
                                               const uint64_t *keys,
                                               size_t count, uint64_t *data,
                                               bool *found);

// What bptree_stats reports of a tree.
struct BPTreeStats {
  int height;           // levels of nodes; 1 for a tree that is a single leaf
  int64_t entries;      // key-value pairs stored
  int64_t leaves;       // leaf nodes (1 for an empty tree)
  int64_t inner_nodes;  // nodes with children
  int64_t heap_bytes;   // bytes the nodes asked of malloc: each node's
                        // record, keys, and the room of its data or children
};

// Fills *stats for the tree whose root is root, visiting every node.
// REQUIRES: root is a live root; stats is not null.
DIRECTORY_INDEX_API void bptree_stats(const BPTreeNode *root,
                                      BPTreeStats *stats);

// Returns true iff every invariant above holds for the tree below root,
// including the minimum fill below the root and one order throughout; then
// message, unless it is null or message_size < 1, is left empty.
// Otherwise returns false and, unless message is null or message_size < 1,
// writes a one-line description of the first violation found (the node, by
// its path of child indices from the root, and the rule) into message, cut to
// message_size - 1 characters and terminated. Reads no element past any
// length counter, and no length counter past its node's capacity.
// REQUIRES: root is not null; every children pointer below a length counter
// that passes the checks points to a live node.
DIRECTORY_INDEX_API bool bptree_verify(const BPTreeNode *root, char *message,
                                       int message_size);

// ---- Mutations ----------------------------------------------------------

// Stores data under key in the tree whose root is root. Returns true when the
// key was not stored before, false when a stored key had its data value
// replaced (the tree's shape does not change then). Works at any height; the
// root stays the same node.
// REQUIRES: root is a live root.
DIRECTORY_INDEX_API bool bptree_insert(BPTreeNode *root, uint64_t key,
                                       uint64_t data);

// Stores data under key unless key is stored already, whose data value then
// stays as it was; returns true iff it stored. Unless cursor is null, *cursor
// gets a new cursor just before key's entry, so that BPTreeCursor_next yields
// it, which the caller owns as BPTreeCursor_init's: found by the insertion's
// own descent, with a second one only when the insertion split a node.
// REQUIRES: as for bptree_insert.
DIRECTORY_INDEX_API bool bptree_try_insert(BPTreeNode *root, uint64_t key,
                                           uint64_t data,
                                           BPTreeCursor **cursor);

// Removes the entry stored under key and returns true, rebalancing by the
// rule above; returns false and changes nothing when key is not stored.
// Works at any height; the root stays the same node.
// REQUIRES: root is a live root.
DIRECTORY_INDEX_API bool bptree_delete(BPTreeNode *root, uint64_t key);

// ---- Ordered walks ------------------------------------------------------

// A position in a tree's entries, which a walk moves through in either
// direction: between two neighbouring entries, before the first, or past the
// last. It holds its own path from the root, since leaves are not linked to
// each other. A step forward returns the entry after the position and moves
// over it; a step back returns the entry before it and moves back over it, so
// that BPTreeCursor_next then BPTreeCursor_prev returns the same entry twice.
// A step that finds no entry that way returns false and leaves the position
// where it is: before the first entry, BPTreeCursor_next returns the first;
// past the last, BPTreeCursor_prev returns the last.
//
// Replacing a stored key's value (a bptree_insert that returns false) is not
// a change of the tree in the sense of the REQUIRES lines and validity rules
// below: it moves no entry and no node, so every cursor, and every span a
// span call handed out, stays valid through it; a later step, or a read
// through the span, sees the new value.
//
// Each step costs O(1) amortised over a walk in one direction. A cursor that
// turns back and forth across the boundary of two leaves pays up to the
// tree's height at each crossing, as a crossing climbs the path to the
// leaves' common ancestor.

// Returns a cursor just before the first entry whose key is >= key, which is
// past the last entry when no key is >= key and before the first when no key
// is < key. A step forward then yields the smallest key >= key, and a step
// back the greatest key < key, where there is one. BPTreeCursor_init(root, 0)
// walks the whole tree. The caller owns the cursor and releases it with
// BPTreeCursor_destroy, once.
// REQUIRES: root is a live root, and the tree is neither inserted into nor
// deleted from between this call and the cursor's last step.
// Several cursors may walk one unchanged tree at once.
DIRECTORY_INDEX_API BPTreeCursor *BPTreeCursor_init(const BPTreeNode *root,
                                                    uint64_t key);

// Returns a cursor past the last entry, from which BPTreeCursor_prev walks
// the whole tree in descending order. Ownership and REQUIRES as for
// BPTreeCursor_init.
DIRECTORY_INDEX_API BPTreeCursor *BPTreeCursor_init_last(
    const BPTreeNode *root);

// Returns a new cursor at cursor's position, with a path of its own: each
// then walks on alone, and a step of one never moves the other. O(height),
// with no descent and no key compared; reads nothing of the tree, only the
// cursor. The caller owns the copy and releases it with BPTreeCursor_destroy,
// once, apart from the original.
// REQUIRES: cursor is a live cursor, and the tree is neither inserted into
// nor deleted from between the original's making and the copy's last step.
DIRECTORY_INDEX_API BPTreeCursor *BPTreeCursor_copy(const BPTreeCursor *cursor);

// With an entry after the position: stores its key in *key and its data value
// in *data (either pointer may be null), moves past it, and returns true.
// Past the last entry: stores nothing and returns false, on this and every
// later call until a step back.
// REQUIRES: cursor is a live cursor; its tree is live and has been neither
// inserted into nor deleted from since the cursor was made.
DIRECTORY_INDEX_API bool BPTreeCursor_next(BPTreeCursor *cursor, uint64_t *key,
                                           uint64_t *data);

// With an entry before the position: stores its key in *key and its data
// value in *data (either pointer may be null), moves back before it, and
// returns true. Before the first entry: stores nothing and returns false, on
// this and every later call until a step forward.
// REQUIRES: as for BPTreeCursor_next.
DIRECTORY_INDEX_API bool BPTreeCursor_prev(BPTreeCursor *cursor, uint64_t *key,
                                           uint64_t *data);

// Hands out up to limit of the entries after the position, all from one
// leaf, and moves past them: *keys and *data point at the first of them, in
// ascending key order, inside the tree, and stay valid until the tree is
// next inserted into, deleted from or destroyed. When the position is at the
// end of a leaf, the cursor first crosses into the next one, so a count
// below limit says only that the leaf ended. Returns their count: 0 past the
// last entry, or for a limit below 1, storing nothing then. A walk of the
// whole tree hands out each leaf in turn, with no call per entry.
// REQUIRES: as for BPTreeCursor_next; keys and data are not null.
DIRECTORY_INDEX_API int BPTreeCursor_next_span(BPTreeCursor *cursor, int limit,
                                               const uint64_t **keys,
                                               const uint64_t **data);

// The mirror of BPTreeCursor_next_span: hands out up to limit of the entries
// before the position, all from one leaf, and moves back before them. *keys
// and *data point at the first (smallest) of them, in ascending key order.
// REQUIRES: as for BPTreeCursor_next_span.
DIRECTORY_INDEX_API int BPTreeCursor_prev_span(BPTreeCursor *cursor, int limit,
                                               const uint64_t **keys,
                                               const uint64_t **data);

// Releases *cursor (never the tree) and sets *cursor to null. Reads nothing
// of the tree, which may have changed or been destroyed meanwhile.
// REQUIRES: cursor is not null; *cursor is a live cursor (destroyed once).
DIRECTORY_INDEX_API void BPTreeCursor_destroy(BPTreeCursor **cursor);

// ---- Printing -----------------------------------------------------------

// Writes the subtree below root to standard output as an outline: one array
// line of keys per node, in pre-order, indented two spaces per level starting
// at depth (a depth of 0 or less is not indented). Data values never appear.
// REQUIRES: root is a live node.
DIRECTORY_INDEX_API void bptree_print(const BPTreeNode *root, int depth);

// bptree_print's outline, written to out instead of standard output.
// REQUIRES: out is open for writing; root is a live node.
DIRECTORY_INDEX_API void bptree_fprint(FILE *out, const BPTreeNode *root,
                                       int depth);

// Writes the tree below root to out as one Graphviz digraph: a record-shaped
// node per tree node, named n0, n1, ... in pre-order, whose fields are its
// keys as unsigned decimal numbers, between ports p0 ... pn; an edge from
// port pi of each inner node to its child i; the leaves on one rank, in key
// order. Data values never appear. Graphviz's dot accepts it for every tree,
// the empty one included.
// REQUIRES: root is a live root; out is open for writing.
DIRECTORY_INDEX_API void bptree_print_dot(const BPTreeNode *root, FILE *out);

// What bptree_print_dot_marked asks of its caller for one node.
typedef struct BPTreeDotMark {
  // In: the node's pre-order number, from 0. Out: the number in its
  // Graphviz name, n<name>; names must differ from node to node.
  int64_t name;
  // Null or "": none. Otherwise written into the node's attribute list after
  // its label, as ", " and the text (e.g. "class=\"hit\", penwidth=3").
  const char *node_attributes;
  // Null or "": none. Otherwise the attribute list of the edge from the
  // node's parent to it, written as " [" and the text and "]"; unused for
  // the root.
  const char *edge_attributes;
} BPTreeDotMark;

// Fills *mark for node; context is the pointer given with it. The strings it
// points mark at must stay valid until its next call.
typedef void (*BPTreeDotMarker)(const BPTreeNode *node, BPTreeDotMark *mark,
                                void *context);

// bptree_print_dot's digraph with each node named and marked by marker: it
// is called for each node in pre-order before the node (and the edge to it)
// is written, and again for each leaf, in key order, for the rank line, which
// reads only the name. With a null marker, it writes bptree_print_dot's text
// exactly. The tree is only read; its nodes need hold nothing but their keys
// and children (keys_length, keys, is_leaf, children_length, children).
// REQUIRES: root is a node of such a tree; out is open for writing.
DIRECTORY_INDEX_API void bptree_print_dot_marked(const BPTreeNode *root,
                                                 FILE *out,
                                                 BPTreeDotMarker marker,
                                                 void *context);

// ---- Observing ----------------------------------------------------------

// An observer sees the index at work: a call at each structural change that
// insertion, deletion, search and the cursor make, in the order they make
// them, so that a teaching tool can show an operation as its sub-steps from
// the index itself. Nothing listens by default, and then each of those
// places costs one predicted branch.
//
// The observer belongs to the thread that sets it: it hears that thread's
// operations alone, and operations on other threads neither see nor call
// it. Each operation (an insertion, a deletion, a search, a cursor's start or
// one of its steps) reads the thread's observer once, as it starts, and calls
// that one to its end: an observer set or cleared meanwhile, by the observer
// itself among others, takes effect from the next operation.
//
// An observer must not throw. The index calls it in the middle of a change,
// so a throw cannot be carried out without leaving the tree broken: the
// call is noexcept, and an exception that reaches it ends the process
// (std::terminate), as running out of memory does. Nor may it change a tree
// or call into this index, except to read nodes and to set the observer.
typedef enum BPTreeEventKind {
  // An operation reached its leaf, node: the inner nodes passed are path,
  // root first, each with the index of the child taken. key is the key
  // looked for (bptree_insert, bptree_delete, bptree_search,
  // BPTreeCursor_init), or 0 for BPTreeCursor_init_last.
  kBPTreeDescend,
  // key entered the leaf node. When the leaf was full, the index has not
  // stored it yet: it is pending (below) and the split that follows stores
  // it.
  kBPTreePlace,
  kBPTreeReplace,  // key, stored in node, had its data value replaced
  // key left the leaf node. node may hold k - 1 keys now, and a separator
  // equal to key may still stand above it until the borrow or merge that
  // follows.
  kBPTreeRemove,
  // The full node split into node (its lower keys) and sibling, a new right
  // node. A leaf keeps k keys and its sibling k + 1, and key, the sibling's
  // smallest, is copied up; an inner node and its sibling keep k keys each,
  // and key, their middle one, moves up. The parent takes key and sibling
  // next: that is pending. When node is the root, no parent exists: sibling
  // hangs from nothing until the kBPTreeGrow that follows.
  kBPTreeLeafSplit,
  kBPTreeInnerSplit,
  // The root split: it now holds the one key key over two children, its old
  // contents and their sibling; the tree is one level taller.
  kBPTreeGrow,
  // node, child child_index of parent, held k - 1 keys and took one entry
  // from its sibling on side (-1 left, +1 right). A leaf takes the entry;
  // an inner node takes the parent's separator, and the sibling's outermost
  // key goes up in its place. parent's separator between the two is as the
  // rule left it.
  kBPTreeBorrow,
  // A node of parent that held k - 1 keys and its sibling on side (-1 left,
  // +1 right) became one node, node, the left of the two, now child
  // child_index of parent; the right one is freed. key is the separator
  // that stood between them, which left parent (and, between inner nodes,
  // came down into node).
  kBPTreeMerge,
  // The root, an inner node left with one child, took that child's contents:
  // node (the root) is one level lower.
  kBPTreeShrink,
  // A cursor stepped from one leaf into the next one, node: path is the
  // cursor's, root first.
  kBPTreeLeafRead,
} BPTreeEventKind;

// One step of a descent: an inner node and the index of the child taken.
struct BPTreePathStep {
  BPTreeNode *node;
  int child_index;
};

// What an observer is told. Fields that a kind does not describe are zero
// (null for the pointers).
struct BPTreeEvent {
  BPTreeEventKind kind;
  const BPTreeNode *root;     // the tree's root
  const BPTreeNode *node;     // the node the event is about
  const BPTreeNode *sibling;  // a split's new right node
  const BPTreeNode *parent;   // a borrow's or merge's parent
  int child_index;            // node's index in parent
  int side;      // a borrow's or merge's sibling: -1 left, +1 right
  uint64_t key;  // as each kind says
  const BPTreePathStep *path;  // a descent's, valid during the call
  int path_length;
  // What the operation is about to put into pending_node, which the tree
  // does not hold yet: pending_key at key index pending_index and, unless
  // null, pending_child as the child right after it. A picture of the tree
  // at this event shows it there. pending_node is null when nothing is
  // pending.
  const BPTreeNode *pending_node;
  int pending_index;
  uint64_t pending_key;
  const BPTreeNode *pending_child;
};

// Called with each event; context is the pointer given with it.
typedef void (*BPTreeObserver)(const BPTreeEvent *event, void *context);

// Makes observer (null: none) the calling thread's observer, called with
// context, from the thread's next operation on.
DIRECTORY_INDEX_API void bptree_set_observer(BPTreeObserver observer,
                                             void *context);

// Returns the calling thread's observer (null when none) and stores its
// context in *context unless context is null, so that a caller can put it
// back later.
DIRECTORY_INDEX_API BPTreeObserver bptree_get_observer(void **context);

// ---- Snapshots ----------------------------------------------------------

// A snapshot is one file holding a tree's order and its entries in ascending
// key order, each block of entries and the whole file under a CRC-32C
// (docs/format.md gives every byte). It does not record the node layout: a
// tree saved at one order loads at any other. The functions below report as
// bptree_verify does: on failure, unless message is null or message_size < 1,
// one line saying why goes into message, cut to message_size - 1 characters
// and terminated; on success message is left empty.

// Writes the tree below root to path so that the path holds, at every
// moment, either the file it held before or the whole new snapshot: the
// snapshot goes to a new temporary file in path's directory, which is synced
// to disk, renamed over path, and then the directory is synced. Returns
// true once all of that has succeeded.
// Returns false with the reason (no space, a read-only or missing directory,
// a file-size limit, an I/O error) when any step before the rename fails; the
// temporary file is then removed and a file at path is left as it was. Only
// when the directory's sync fails after the rename does false come with the
// new snapshot already in place (the message says so).
// A file-size limit kills the process by SIGXFSZ unless the caller ignores
// or handles that signal; then the write fails, and so does the save.
// When path is a symbolic link, the file it names (through up to 40 links)
// is the one replaced, in its own directory, and the link stays. A file
// replaced keeps its permission bits; a new file's mode is 0666 less the
// umask, as fopen would make it. Any name the file system takes can be
// saved: the temporary file's name is cut to fit beside it.
// Several threads may save at once, to one path or to several.
// REQUIRES: root is a live root; path is not null.
DIRECTORY_INDEX_API bool bptree_save(const BPTreeNode *root, const char *path,
                                     char *message, int message_size);

// Returns a new tree holding the snapshot at path, built by bptree_bulk_load
// at order, or at the order the snapshot records when order is 0; the
// caller owns it as bptree_init's result. Returns null when the file cannot
// be used, with a message naming path, the byte offset where the fault lies,
// and the fault: the file is missing or unreadable or a directory; it is not
// a snapshot; its format version is unknown; it is truncated; a block's
// checksum, the header's or the whole file's does not match; the keys do not
// strictly ascend; a count disagrees with another or with the file's size;
// the order or block size recorded is out of bounds; bytes follow the
// trailer. An order argument outside 0 ... kMaxOrder is refused the same way,
// never by aborting. Allocates no more than eight times the file's size,
// plus one node of the order it builds at (the node that an empty or tiny
// snapshot's tree is, whose size the order alone sets: about 32 bytes per
// unit of order) and a read buffer of at most 64 KiB, whatever the header
// claims; a damaged file never aborts the process.
// REQUIRES: path is not null.
DIRECTORY_INDEX_API BPTreeNode *bptree_load(const char *path, int order,
                                            char *message, int message_size);

// Writes the tree below root to file in the snapshot format, from the
// stream's current position, and flushes it. No atomic replace: the caller
// owns the stream and what happens to it. Returns false with a byte offset
// and the reason when a write fails; the stream then holds part of a
// snapshot. The offset counts the snapshot's bytes that reached the file
// before the failure: on a file, how far its position moved (a write cut
// short at a file-size limit moves it part of the way); on a stream with no
// position (a pipe, a memory stream), the bytes flushed before it, which the
// writer does after each block.
// REQUIRES: root is a live root; file is open for writing.
DIRECTORY_INDEX_API bool bptree_write(const BPTreeNode *root, FILE *file,
                                      char *message, int message_size);

// Reads one snapshot from file's current position, as bptree_load reads a
// file (messages name the file "stream"), and leaves the stream just past
// its trailer, so that whatever follows stays for the caller. The stream's
// size is not known in advance: the entries are taken in chunks and go
// straight into leaves made as they arrive, so that what is allocated keeps
// bptree_load's bound over the bytes the stream has delivered, whatever its
// header promised.
// REQUIRES: file is open for reading.
DIRECTORY_INDEX_API BPTreeNode *bptree_read(FILE *file, int order,
                                            char *message, int message_size);

DIRECTORY_INDEX_END_DECLARATIONS

#endif  // DIRECTORY_INDEX_BPTREE_H_
