// map_object: the map's type and its iterator's, and the slots that a
// Python program calls per key: m[k], m[k] = v, del m[k], k in m, m.get(k),
// len(m), and each step of an iteration.
#include "map_object.h"

#include <directory_index/bptree.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>

namespace dirindex_python {

PyTypeObject *map_type = nullptr;

namespace {

PyTypeObject *iterator_type = nullptr;

constexpr uint64_t kMaxKey = std::numeric_limits<uint64_t>::max();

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
  new (&map->lock) std::mutex();
  map->root = bptree_init(kRecommendedOrder);
  map->size = 0;
  map->version = 0;
  return self;
}

void map_dealloc(PyObject *self) {
  MapObject *map = self_map(self);
  PyTypeObject *type = Py_TYPE(self);
  // Nothing else can hold the lock: every call that takes it holds a
  // reference to the map.
  bptree_destroy(&map->root);
  map->lock.~mutex();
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

PyMethodDef map_methods[] = {
    {"get", method(map_get), METH_FASTCALL,
     "get(key, default=None, /)\n--\n\n"
     "The value stored under key, or default when key is not stored."},
    {"__reversed__", method(map_reversed), METH_NOARGS,
     "The keys in descending order."},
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
  PyObject_HEAD MapObject *map;  // a strong reference
  BPTreeCursor *cursor;          // null once the walk ended or went stale
  uint64_t version;              // the map's when the cursor was made
  uint64_t low;                  // the walk's bounds, both included
  uint64_t high;
  IterKind kind;
  bool reverse;
  bool stale;  // the map changed size: every later step raises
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
      stepped = iterator->reverse
                    ? BPTreeCursor_prev(iterator->cursor, &key, &data)
                    : BPTreeCursor_next(iterator->cursor, &key, &data);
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
