// map_object: the extension's map, a CPython object that owns one tree, and
// what both halves of the extension share. The hot slots (map_object.cpp)
// are written against the CPython API directly, since a generic binding's
// call dispatch costs more than a lookup in the tree; the rest of the
// methods (methods.cpp) are bound with pybind11 and attached to the same
// type.
//
// Invariants of a MapObject, held whenever its lock is free:
//   - root is a live root of the map's own tree, never null;
//   - size is the count of entries in that tree;
//   - version changes whenever the set of keys changes (an insertion of a
//     new key, a deletion, a replaced tree), so that an iterator that saw
//     another version knows its cursor is stale and never steps it.
//     Replacing a stored key's value keeps it: that changes no shape, and
//     the cursor's contract in bptree.h keeps every cursor valid through it.
//
// Locking: the GIL guards a map, but for the calls that work on a tree
// without it (the batch calls, save), which mark the map busy, with the GIL
// held, for as long as they work. Every other call holds the GIL throughout,
// so a map that it sees idle stays idle until it returns; one that it sees
// busy it waits for with the GIL released, so that the worker can take the
// GIL back and finish. A busy map's tree is neither read nor changed by
// anyone but the worker. Nothing that runs Python code (a key's __index__,
// an iterable's next) runs while a map is busy: arguments are converted
// first.
#ifndef DIRECTORY_INDEX_MAP_OBJECT_H_
#define DIRECTORY_INDEX_MAP_OBJECT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <directory_index/bptree.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <mutex>

namespace dirindex_python {

// The largest key, and the most entries a span call hands out (more than
// any leaf holds): both halves of the extension walk with them.
constexpr uint64_t kMaxKey = std::numeric_limits<uint64_t>::max();
constexpr int kSpanLimit = std::numeric_limits<int>::max();

struct MapObject {
  PyObject ob_base;
  BPTreeNode *root;
  int64_t size;
  uint64_t version;
  // Set and cleared with the GIL held; read without it only by a waiter,
  // under idle_mutex. These three are constructed in place by tp_new.
  std::atomic<bool> busy;
  std::mutex idle_mutex;
  std::condition_variable idle;
};

// Waits, with the GIL released, until no call works on map without the GIL.
// REQUIRES: the calling thread holds the GIL.
void wait_while_busy(MapObject *map);

// For the scope of a call that holds the GIL throughout: map is idle.
class MapLock {
 public:
  explicit MapLock(MapObject *map) {
    if (map->busy.load(std::memory_order_relaxed)) wait_while_busy(map);
  }
  MapLock(const MapLock &) = delete;
  MapLock &operator=(const MapLock &) = delete;
};

// For the scope of a call that works on map's tree without the GIL: waits
// until map is idle, marks it busy and releases the GIL; at the end takes
// the GIL back, then marks map idle and wakes its waiters.
// REQUIRES: the calling thread holds the GIL; it calls no Python in scope.
class MapWork {
 public:
  explicit MapWork(MapObject *map);
  ~MapWork();
  MapWork(const MapWork &) = delete;
  MapWork &operator=(const MapWork &) = delete;

 private:
  MapObject *map_;
  PyThreadState *saved_;
};

// Converts a key or value: an int in 0 ... 2^64 - 1, or an object with
// __index__ that gives one. A bool, a float, a str, None and any other
// object raise TypeError; a negative or too large int raises OverflowError.
// what names the argument in the message ("key", "value"). Returns false
// with the exception set.
bool to_u64(PyObject *object, const char *what, uint64_t *out);

// The map type (the package's base class) and its iterator's, made by
// add_map_types. Null before.
extern PyTypeObject *map_type;

// Adds the type _BPTreeMapBase, and the iterator type that its __iter__,
// __reversed__ and _iter return, to module. Returns false with an exception
// set.
bool add_map_types(PyObject *module);

// Returns object as a map, or null with TypeError set.
MapObject *as_map(PyObject *object);

// A new iterator over map: kind 0 yields keys, 1 values,
// 2 (key, value) tuples; forward from the first key >= low, or backward from
// the last key <= high; keys outside low ... high end the walk. An empty
// range (low > high) gives an iterator that yields nothing.
// REQUIRES: the calling thread holds the GIL.
enum IterKind { kIterKeys = 0, kIterValues = 1, kIterItems = 2 };
PyObject *new_iterator(MapObject *map, IterKind kind, bool reverse,
                       uint64_t low, uint64_t high);

// Replaces map's tree by new_root (holding size entries), freeing the old
// one. REQUIRES: map is the caller's (MapLock or MapWork); new_root is a
// live root.
void replace_tree(MapObject *map, BPTreeNode *new_root, int64_t size);

}  // namespace dirindex_python

#endif  // DIRECTORY_INDEX_MAP_OBJECT_H_
