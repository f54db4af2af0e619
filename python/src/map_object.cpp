// map_object: the map's type and its iterator's, and the slots that a
// Python program calls per key: m[k], m[k] = v, del m[k], k in m, m.get(k),
// len(m), and each step of an iteration.
#include "map_object.h"

#include <directory_index/bptree.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>

namespace dirindex_python {

PyTypeObject *map_type = nullptr;

namespace {

PyTypeObject *iterator_type = nullptr;

// Casts a C function of any of CPython's method signatures to the slot
// type that PyType_Slot and PyMethodDef hold; CPython calls it back with
// the signature its flags name.
template <typename Function>
void *slot(Function *function) {
  return reinterpret_cast<void *>(function);
}
template <typename Function>
PyCFunction method(Function *function) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

MapObject *self_map(PyObject *self) {
  return reinterpret_cast<MapObject *>(self);
}

// ---- The map ------------------------------------------------------------

PyObject *map_new(PyTypeObject *type, PyObject *, PyObject *) {
  PyObject *self = type->tp_alloc(type, 0);
  if (self == nullptr) return nullptr;
  MapObject *map = self_map(self);
  new (&map->busy) std::atomic<bool>(false);
  new (&map->idle_mutex) std::mutex();
  new (&map->idle) std::condition_variable();
  map->root = bptree_init(kRecommendedOrder);
  map->size = 0;
  map->version = 0;
  return self;
}

void map_dealloc(PyObject *self) {
  MapObject *map = self_map(self);
  PyTypeObject *type = Py_TYPE(self);
  // The map is idle: a call that works on it holds a reference to it.
  bptree_destroy(&map->root);
  map->idle.~condition_variable();
  map->idle_mutex.~mutex();
  type->tp_free(self);
  Py_DECREF(type);
}

Py_ssize_t map_length(PyObject *self) {
  MapObject *map = self_map(self);
  MapLock lock(map);
  return static_cast<Py_ssize_t>(map->size);
}

PyObject *map_subscript(PyObject *self, PyObject *key_object) {
  uint64_t key;
  if (!to_u64(key_object, "key", &key)) return nullptr;
  MapObject *map = self_map(self);
  uint64_t data;
  bool stored;
  {
    MapLock lock(map);
    stored = bptree_search(map->root, key, &data);
  }
  if (!stored) {
    PyErr_SetObject(PyExc_KeyError, key_object);
    return nullptr;
  }
  return PyLong_FromUnsignedLongLong(data);
}

int map_ass_subscript(PyObject *self, PyObject *key_object,
                      PyObject *value_object) {
  uint64_t key;
  if (!to_u64(key_object, "key", &key)) return -1;
  MapObject *map = self_map(self);
  if (value_object == nullptr) {
    bool removed;
    {
      MapLock lock(map);
      removed = bptree_delete(map->root, key);
      if (removed) {
        --map->size;
        ++map->version;
      }
    }
    if (!removed) {
      PyErr_SetObject(PyExc_KeyError, key_object);
      return -1;
    }
    return 0;
  }
  uint64_t value;
  if (!to_u64(value_object, "value", &value)) return -1;
  MapLock lock(map);
  if (bptree_insert(map->root, key, value)) {
    ++map->size;
    ++map->version;
  }
  return 0;
}

int map_contains(PyObject *self, PyObject *key_object) {
  uint64_t key;
  if (!to_u64(key_object, "key", &key)) return -1;
  MapObject *map = self_map(self);
  uint64_t data;
  MapLock lock(map);
  return bptree_search(map->root, key, &data) ? 1 : 0;
}

PyObject *map_get(PyObject *self, PyObject *const *args, Py_ssize_t nargs) {
  if (nargs < 1 || nargs > 2) {
    PyErr_Format(PyExc_TypeError, "get expected 1 or 2 arguments, got %zd",
                 nargs);
    return nullptr;
  }
  uint64_t key;
  if (!to_u64(args[0], "key", &key)) return nullptr;
  MapObject *map = self_map(self);
  uint64_t data;
  bool stored;
  {
    MapLock lock(map);
    stored = bptree_search(map->root, key, &data);
  }
  if (stored) return PyLong_FromUnsignedLongLong(data);
  PyObject *fallback = nargs == 2 ? args[1] : Py_None;
  Py_INCREF(fallback);
  return fallback;
}

PyObject *map_iter(PyObject *self) {
  return new_iterator(self_map(self), kIterKeys, false, 0, kMaxKey);
}

PyObject *map_reversed(PyObject *self, PyObject *) {
  return new_iterator(self_map(self), kIterKeys, true, 0, kMaxKey);
}

// irange(minimum=None, maximum=None, inclusive=(True, True), reverse=False):
// the keys from minimum to maximum (None: no bound), each bound included as
// inclusive says, in ascending order or, with reverse, descending. Written
// against the CPython API as the per-key slots are: a short range costs
// little more than its call.
PyObject *map_irange(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                     PyObject *kwnames) {
  static const char *const kNames[] = {"minimum", "maximum", "inclusive",
                                       "reverse"};
  PyObject *given[4] = {Py_None, Py_None, nullptr, Py_False};
  if (nargs > 4) {
    PyErr_Format(PyExc_TypeError,
                 "irange takes at most 4 arguments (%zd given)", nargs);
    return nullptr;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) given[i] = args[i];
  const Py_ssize_t keywords =
      kwnames == nullptr ? 0 : PyTuple_GET_SIZE(kwnames);
  for (Py_ssize_t i = 0; i < keywords; ++i) {
    PyObject *name = PyTuple_GET_ITEM(kwnames, i);
    int slot_index = -1;
    for (int j = 0; j < 4; ++j) {
      if (PyUnicode_CompareWithASCIIString(name, kNames[j]) == 0)
        slot_index = j;
    }
    if (slot_index < 0 || slot_index < nargs) {
      PyErr_Format(PyExc_TypeError,
                   slot_index < 0
                       ? "irange got an unexpected keyword argument '%U'"
                       : "irange got multiple values for argument '%U'",
                   name);
      return nullptr;
    }
    given[slot_index] = args[nargs + i];
  }
  bool include_low = true;
  bool include_high = true;
  if (given[2] != nullptr) {
    // A tuple, not the list itself, whose items a bound's __bool__ could
    // remove and free before the other bound is read (a tuple given is
    // taken as it is).
    PyObject *pair = PySequence_Tuple(given[2]);
    if (pair == nullptr) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_SetString(PyExc_TypeError, "inclusive is a pair of bools");
      }
      return nullptr;
    }
    if (PyTuple_GET_SIZE(pair) != 2) {
      Py_DECREF(pair);
      PyErr_SetString(PyExc_TypeError, "inclusive is a pair of bools");
      return nullptr;
    }
    const int low_truth = PyObject_IsTrue(PyTuple_GET_ITEM(pair, 0));
    const int high_truth =
        low_truth < 0 ? -1 : PyObject_IsTrue(PyTuple_GET_ITEM(pair, 1));
    Py_DECREF(pair);
    if (low_truth < 0 || high_truth < 0) return nullptr;
    include_low = low_truth != 0;
    include_high = high_truth != 0;
  }
  const int reverse = PyObject_IsTrue(given[3]);
  if (reverse < 0) return nullptr;
  uint64_t low = 0;
  uint64_t high = kMaxKey;
  bool empty = false;
  if (given[0] != Py_None) {
    if (!to_u64(given[0], "key", &low)) return nullptr;
    if (!include_low) {
      empty = low == kMaxKey;
      ++low;
    }
  }
  if (given[1] != Py_None) {
    if (!to_u64(given[1], "key", &high)) return nullptr;
    if (!include_high) {
      empty = empty || high == 0;
      --high;
    }
  }
  if (empty) {
    low = 1;
    high = 0;
  }
  return new_iterator(self_map(self), kIterKeys, reverse != 0, low, high);
}

PyMethodDef map_methods[] = {
    {"get", method(map_get), METH_FASTCALL,
     "get(key, default=None, /)\n--\n\n"
     "The value stored under key, or default when key is not stored."},
    {"__reversed__", method(map_reversed), METH_NOARGS,
     "The keys in descending order."},
    {"irange", method(map_irange), METH_FASTCALL | METH_KEYWORDS,
     "irange(minimum=None, maximum=None, inclusive=(True, True), "
     "reverse=False)\n--\n\n"
     "The keys from minimum to maximum (None: unbounded), each bound "
     "included as inclusive says; descending with reverse."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot map_slots[] = {
    {Py_tp_doc,
     const_cast<char *>("The tree-backed mapping that BPTreeMap extends; use "
                        "BPTreeMap.")},
    {Py_tp_new, slot(map_new)},
    {Py_tp_dealloc, slot(map_dealloc)},
    {Py_tp_hash, slot(PyObject_HashNotImplemented)},
    {Py_tp_iter, slot(map_iter)},
    {Py_tp_methods, map_methods},
    {Py_mp_length, slot(map_length)},
    {Py_mp_subscript, slot(map_subscript)},
    {Py_mp_ass_subscript, slot(map_ass_subscript)},
    {Py_sq_contains, slot(map_contains)},
    {0, nullptr},
};

PyType_Spec map_spec = {
    "directory_index._core._BPTreeMapBase",
    static_cast<int>(sizeof(MapObject)),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_MAPPING,
    map_slots,
};

// ---- Iterators ----------------------------------------------------------

struct IteratorObject {
  PyObject ob_base;
  MapObject *map;        // a strong reference
  BPTreeCursor *cursor;  // null once the walk ended or went stale
  uint64_t version;      // the map's when the cursor was made
  uint64_t low;          // the walk's bounds, both included
  uint64_t high;
  IterKind kind;
  bool reverse;
  bool stale;  // the map changed size: every later step raises
  // The leaf's run of entries that the cursor handed out last, in
  // ascending order, read in place at each step (a value replaced since is
  // read as it is now); left of them are still to be handed out, from the
  // low end forward or from the high end in reverse.
  const uint64_t *span_keys;
  const uint64_t *span_data;
  int span_length;
  int left;
};

void iterator_dealloc(PyObject *self) {
  auto *iterator = reinterpret_cast<IteratorObject *>(self);
  PyTypeObject *type = Py_TYPE(self);
  // A cursor is destroyed without reading the tree, which may have changed.
  if (iterator->cursor != nullptr) BPTreeCursor_destroy(&iterator->cursor);
  Py_DECREF(iterator->map);
  type->tp_free(self);
  Py_DECREF(type);
}

PyObject *iterator_next(PyObject *self) {
  auto *iterator = reinterpret_cast<IteratorObject *>(self);
  if (iterator->cursor == nullptr) {
    if (iterator->stale) {
      PyErr_SetString(PyExc_RuntimeError,
                      "BPTreeMap changed size during iteration");
    }
    return nullptr;
  }
  uint64_t key = 0;
  uint64_t data = 0;
  bool stepped = false;
  {
    MapLock lock(iterator->map);
    if (iterator->map->version != iterator->version) {
      iterator->stale = true;
    } else {
      if (iterator->left == 0) {
        iterator->span_length =
            iterator->reverse
                ? BPTreeCursor_prev_span(iterator->cursor, kSpanLimit,
                                         &iterator->span_keys,
                                         &iterator->span_data)
                : BPTreeCursor_next_span(iterator->cursor, kSpanLimit,
                                         &iterator->span_keys,
                                         &iterator->span_data);
        iterator->left = iterator->span_length;
      }
      if (iterator->left > 0) {
        const int index = iterator->reverse
                              ? iterator->left - 1
                              : iterator->span_length - iterator->left;
        --iterator->left;
        key = iterator->span_keys[index];
        data = iterator->span_data[index];
        stepped = true;
      }
    }
  }
  if (iterator->stale) {
    BPTreeCursor_destroy(&iterator->cursor);
    PyErr_SetString(PyExc_RuntimeError,
                    "BPTreeMap changed size during iteration");
    return nullptr;
  }
  if (!stepped || key < iterator->low || key > iterator->high) {
    BPTreeCursor_destroy(&iterator->cursor);
    return nullptr;
  }
  switch (iterator->kind) {
    case kIterKeys:
      return PyLong_FromUnsignedLongLong(key);
    case kIterValues:
      return PyLong_FromUnsignedLongLong(data);
    case kIterItems:
      break;
  }
  PyObject *key_object = PyLong_FromUnsignedLongLong(key);
  if (key_object == nullptr) return nullptr;
  PyObject *value_object = PyLong_FromUnsignedLongLong(data);
  if (value_object == nullptr) {
    Py_DECREF(key_object);
    return nullptr;
  }
  PyObject *item = PyTuple_New(2);
  if (item == nullptr) {
    Py_DECREF(key_object);
    Py_DECREF(value_object);
    return nullptr;
  }
  PyTuple_SET_ITEM(item, 0, key_object);
  PyTuple_SET_ITEM(item, 1, value_object);
  return item;
}

PyType_Slot iterator_slots[] = {
    {Py_tp_doc, const_cast<char *>("An ordered walk over a BPTreeMap.")},
    {Py_tp_dealloc, slot(iterator_dealloc)},
    {Py_tp_iter, slot(PyObject_SelfIter)},
    {Py_tp_iternext, slot(iterator_next)},
    {0, nullptr},
};

PyType_Spec iterator_spec = {
    "directory_index._core._BPTreeMapIterator",
    static_cast<int>(sizeof(IteratorObject)),
    0,
    Py_TPFLAGS_DEFAULT,
    iterator_slots,
};

PyObject *type_error(const char *what, PyObject *object) {
  PyErr_Format(PyExc_TypeError,
               "a BPTreeMap %s is an int in 0 ... 2**64 - 1, not %.200s", what,
               Py_TYPE(object)->tp_name);
  return nullptr;
}

}  // namespace

void wait_while_busy(MapObject *map) {
  // The worker clears busy with the GIL held, so the check that ends the
  // wait is the one made with the GIL taken back.
  while (map->busy.load(std::memory_order_relaxed)) {
    Py_BEGIN_ALLOW_THREADS {
      std::unique_lock<std::mutex> lock(map->idle_mutex);
      map->idle.wait(lock, [map] { return !map->busy.load(); });
    }
    Py_END_ALLOW_THREADS
  }
}

MapWork::MapWork(MapObject *map) : map_(map) {
  wait_while_busy(map);
  map->busy.store(true);
  saved_ = PyEval_SaveThread();
}

MapWork::~MapWork() {
  PyEval_RestoreThread(saved_);
  {
    std::lock_guard<std::mutex> lock(map_->idle_mutex);
    map_->busy.store(false);
  }
  map_->idle.notify_all();
}

bool to_u64(PyObject *object, const char *what, uint64_t *out) {
  PyObject *index;
  if (PyLong_CheckExact(object)) {
    index = object;
    Py_INCREF(index);
  } else if (PyBool_Check(object) || PyFloat_Check(object) ||
             std::strcmp(Py_TYPE(object)->tp_name, "numpy.bool_") == 0) {
    // bool is an int subclass, and numpy's bool still has a deprecated
    // __index__; a float has neither, but its message should be the same.
    type_error(what, object);
    return false;
  } else {
    index = PyNumber_Index(object);
    if (index == nullptr) {
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        type_error(what, object);
      }
      return false;
    }
  }
  const unsigned long long value = PyLong_AsUnsignedLongLong(index);
  Py_DECREF(index);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
    if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
      PyErr_Clear();
      PyErr_Format(PyExc_OverflowError,
                   "a BPTreeMap %s is an int in 0 ... 2**64 - 1", what);
    }
    return false;
  }
  *out = value;
  return true;
}

MapObject *as_map(PyObject *object) {
  if (map_type == nullptr || !PyObject_TypeCheck(object, map_type)) {
    PyErr_Format(PyExc_TypeError, "expected a BPTreeMap, not %.200s",
                 Py_TYPE(object)->tp_name);
    return nullptr;
  }
  return self_map(object);
}

PyObject *new_iterator(MapObject *map, IterKind kind, bool reverse,
                       uint64_t low, uint64_t high) {
  auto *iterator = PyObject_New(IteratorObject, iterator_type);
  if (iterator == nullptr) return nullptr;
  Py_INCREF(map);
  iterator->map = map;
  iterator->cursor = nullptr;
  iterator->low = low;
  iterator->high = high;
  iterator->kind = kind;
  iterator->reverse = reverse;
  iterator->stale = false;
  iterator->span_keys = nullptr;
  iterator->span_data = nullptr;
  iterator->span_length = 0;
  iterator->left = 0;
  MapLock lock(map);
  iterator->version = map->version;
  if (low <= high) {
    if (!reverse) {
      iterator->cursor = BPTreeCursor_init(map->root, low);
    } else if (high == kMaxKey) {
      iterator->cursor = BPTreeCursor_init_last(map->root);
    } else {
      iterator->cursor = BPTreeCursor_init(map->root, high + 1);
    }
  }
  return reinterpret_cast<PyObject *>(iterator);
}

void replace_tree(MapObject *map, BPTreeNode *new_root, int64_t size) {
  bptree_destroy(&map->root);
  map->root = new_root;
  map->size = size;
  ++map->version;
}

bool add_map_types(PyObject *module) {
  map_type = reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&map_spec));
  if (map_type == nullptr) return false;
  iterator_type =
      reinterpret_cast<PyTypeObject *>(PyType_FromSpec(&iterator_spec));
  if (iterator_type == nullptr) return false;
  // The module keeps both types alive for the process's life: map_type is
  // read by every call that checks its argument.
  Py_INCREF(map_type);
  Py_INCREF(iterator_type);
  return PyModule_AddObject(module, "_BPTreeMapBase",
                            reinterpret_cast<PyObject *>(map_type)) == 0 &&
         PyModule_AddObject(module, "_BPTreeMapIterator",
                            reinterpret_cast<PyObject *>(iterator_type)) == 0;
}

}  // namespace dirindex_python
