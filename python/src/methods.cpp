// methods: the module directory_index._core, and every method of the map
// that is not called per key (map_object.cpp has those): ordered queries,
// batch calls on numpy arrays, snapshots, statistics and the steps of one
// operation. Each is bound with pybind11 and set on the map's type.
#include <directory_index/bptree.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "explorer_parts.h"
#include "map_object.h"

namespace py = pybind11;

namespace dirindex_python {
namespace {

using U64Array = py::array_t<uint64_t, py::array::c_style>;

// Room for the library's one-line messages (verify, save, load).
constexpr int kMessageSize = 512;

MapObject *map_of(py::handle self) {
  MapObject *map = as_map(self.ptr());
  if (map == nullptr) throw py::error_already_set();
  return map;
}

uint64_t u64_of(py::handle object, const char *what) {
  uint64_t value;
  if (!to_u64(object.ptr(), what, &value)) throw py::error_already_set();
  return value;
}

py::object item_of(uint64_t key, uint64_t value) {
  return py::make_tuple(py::int_(key), py::int_(value));
}

// order_arg as an order: an int, or an object with __index__, in lowest ...
// kMaxOrder; any other int, however large, raises ValueError, and what is
// not an int raises TypeError.
int order_from(py::handle order_arg, int64_t lowest) {
  PyObject *index = PyNumber_Index(order_arg.ptr());
  if (index == nullptr) throw py::error_already_set();
  int overflow = 0;
  const long long order = PyLong_AsLongLongAndOverflow(index, &overflow);
  const std::string text = py::str(index);
  Py_DECREF(index);
  if (order == -1 && PyErr_Occurred()) throw py::error_already_set();
  if (overflow != 0 || order < lowest || order > kMaxOrder) {
    throw py::value_error("order " + text + " is outside " +
                          std::to_string(lowest) + " ... " +
                          std::to_string(kMaxOrder));
  }
  return static_cast<int>(order);
}

// ---- Arrays -------------------------------------------------------------

// arg as a one-dimensional C-contiguous uint64 array, under the rules of
// to_u64 carried over to dtypes: an unsigned dtype converts; a signed one
// converts when no element is negative (else OverflowError); a bool, float,
// complex, object or any other dtype raises TypeError. An object that is not
// a numpy array is read as a sequence whose every element passes to_u64,
// so that a list of Python ints is checked as each int would be.
U64Array to_u64_array(py::handle arg, const char *what) {
  if (!py::isinstance<py::array>(arg)) {
    py::sequence sequence = py::reinterpret_steal<py::sequence>(
        PySequence_Fast(arg.ptr(), "expected a numpy array or a sequence"));
    if (!sequence) throw py::error_already_set();
    const auto length = static_cast<py::ssize_t>(sequence.size());
    U64Array out(length);
    uint64_t *data = out.mutable_data();
    for (py::ssize_t i = 0; i < length; ++i) {
      data[i] = u64_of(PySequence_Fast_GET_ITEM(sequence.ptr(), i), what);
    }
    return out;
  }
  auto array = py::reinterpret_borrow<py::array>(arg);
  if (array.ndim() != 1) {
    throw py::value_error(std::string("an array of ") + what +
                          "s must be one-dimensional, not of " +
                          std::to_string(array.ndim()) + " dimensions");
  }
  const char kind = array.dtype().kind();
  if (kind == 'u') {
    return U64Array::ensure(array);
  }
  if (kind == 'i') {
    auto signed_array =
        py::array_t<int64_t, py::array::c_style | py::array::forcecast>::ensure(
            array);
    if (!signed_array) throw py::error_already_set();
    const auto length = signed_array.size();
    const int64_t *signed_data = signed_array.data();
    for (py::ssize_t i = 0; i < length; ++i) {
      if (signed_data[i] < 0) {
        PyErr_Format(PyExc_OverflowError,
                     "a BPTreeMap %s is an int in 0 ... 2**64 - 1, and "
                     "element %zd is %lld",
                     what, i, static_cast<long long>(signed_data[i]));
        throw py::error_already_set();
      }
    }
    U64Array out(length);
    std::memcpy(out.mutable_data(), signed_data,
                static_cast<size_t>(length) * sizeof(uint64_t));
    return out;
  }
  PyErr_Format(PyExc_TypeError,
               "an array of BPTreeMap %ss has an integer dtype, not %s", what,
               std::string(py::str(array.dtype())).c_str());
  throw py::error_already_set();
}

bool strictly_ascending(const uint64_t *keys, size_t count) {
  for (size_t i = 1; i < count; ++i) {
    if (keys[i - 1] >= keys[i]) return false;
  }
  return true;
}

// Stores count pairs in map: by the bulk load when the map is empty and the
// keys strictly ascend, else one insertion each, in order (a repeated key
// keeps its last value), working without the GIL.
void store_pairs(MapObject *map, const uint64_t *keys, const uint64_t *values,
                 size_t count) {
  // No pairs change nothing: an empty map keeps its tree, and its
  // iterators stay valid.
  if (count == 0) return;
  MapWork work(map);
  if (map->size == 0 && strictly_ascending(keys, count)) {
    BPTreeNode *loaded = bptree_bulk_load(map->root->order, keys, values,
                                          static_cast<int64_t>(count));
    replace_tree(map, loaded, static_cast<int64_t>(count));
    return;
  }
  int64_t added = 0;
  for (size_t i = 0; i < count; ++i) {
    if (bptree_insert(map->root, keys[i], values[i])) ++added;
  }
  if (added > 0) {
    map->size += added;
    ++map->version;
  }
}

py::tuple get_many(py::handle self, py::handle keys_arg) {
  MapObject *map = map_of(self);
  U64Array keys = to_u64_array(keys_arg, "key");
  const auto count = keys.size();
  U64Array values(count);
  py::array_t<bool> found(count);
  uint64_t *values_data = values.mutable_data();
  std::memset(values_data, 0, static_cast<size_t>(count) * sizeof(uint64_t));
  {
    MapWork work(map);
    bptree_search_batch(map->root, keys.data(), static_cast<size_t>(count),
                        values_data, found.mutable_data());
  }
  return py::make_tuple(values, found);
}

void update_many(py::handle self, py::handle keys_arg, py::handle values_arg) {
  MapObject *map = map_of(self);
  U64Array keys = to_u64_array(keys_arg, "key");
  U64Array values = to_u64_array(values_arg, "value");
  if (keys.size() != values.size()) {
    throw py::value_error("update_many: " + std::to_string(keys.size()) +
                          " keys but " + std::to_string(values.size()) +
                          " values");
  }
  store_pairs(map, keys.data(), values.data(),
              static_cast<size_t>(keys.size()));
}

int64_t delete_many(py::handle self, py::handle keys_arg) {
  MapObject *map = map_of(self);
  U64Array keys = to_u64_array(keys_arg, "key");
  const uint64_t *data = keys.data();
  const auto count = static_cast<size_t>(keys.size());
  int64_t removed = 0;
  {
    MapWork work(map);
    for (size_t i = 0; i < count; ++i) {
      if (bptree_delete(map->root, data[i])) ++removed;
    }
    if (removed > 0) {
      map->size -= removed;
      ++map->version;
    }
  }
  return removed;
}

py::tuple to_arrays(py::handle self) {
  MapObject *map = map_of(self);
  for (;;) {
    MapLock lock(map);
    const auto count = static_cast<py::ssize_t>(map->size);
    U64Array keys(count);
    U64Array values(count);
    uint64_t *keys_data = keys.mutable_data();
    uint64_t *values_data = values.mutable_data();
    {
      MapWork work(map);
      // Making the arrays may have run a collection, and a finaliser may
      // have changed the map: then it is measured again.
      if (map->size != count) continue;
      BPTreeCursor *cursor = BPTreeCursor_init(map->root, 0);
      const uint64_t *span_keys;
      const uint64_t *span_data;
      size_t done = 0;
      while (int length = BPTreeCursor_next_span(cursor, kSpanLimit, &span_keys,
                                                 &span_data)) {
        const auto taken = static_cast<size_t>(length);
        std::memcpy(keys_data + done, span_keys, taken * sizeof(uint64_t));
        std::memcpy(values_data + done, span_data, taken * sizeof(uint64_t));
        done += taken;
      }
      BPTreeCursor_destroy(&cursor);
    }
    return py::make_tuple(keys, values);
  }
}

// Replaces the map's tree by the bulk load of arrays whose keys strictly
// ascend (pickling, copy); ValueError otherwise.
void bulk_replace(py::handle self, py::handle keys_arg, py::handle values_arg,
                  py::handle order_arg) {
  MapObject *map = map_of(self);
  const int order = order_from(order_arg, 1);
  U64Array keys = to_u64_array(keys_arg, "key");
  U64Array values = to_u64_array(values_arg, "value");
  const auto count = static_cast<size_t>(keys.size());
  if (values.size() != keys.size() || !strictly_ascending(keys.data(), count)) {
    throw py::value_error(
        "expected as many values as keys, and keys that strictly ascend");
  }
  MapWork work(map);
  BPTreeNode *loaded = bptree_bulk_load(order, keys.data(), values.data(),
                                        static_cast<int64_t>(count));
  replace_tree(map, loaded, static_cast<int64_t>(count));
}

// other's pairs, read before the map's lock is taken: a BPTreeMap's by
// its arrays, a mapping's through keys() and [], anything else as an
// iterable of pairs.
void update(py::handle self, py::handle other) {
  MapObject *map = map_of(self);
  if (PyObject_TypeCheck(other.ptr(), map_type)) {
    py::tuple arrays = to_arrays(other);
    U64Array keys = arrays[0].cast<U64Array>();
    U64Array values = arrays[1].cast<U64Array>();
    store_pairs(map, keys.data(), values.data(),
                static_cast<size_t>(keys.size()));
    return;
  }
  std::vector<uint64_t> keys;
  std::vector<uint64_t> values;
  if (py::hasattr(other, "keys")) {
    for (py::handle key : other.attr("keys")()) {
      keys.push_back(u64_of(key, "key"));
      values.push_back(u64_of(other[key], "value"));
    }
  } else {
    for (py::handle pair : other) {
      if (!PySequence_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2) {
        PyErr_Clear();
        throw py::type_error(
            "update expects a mapping or an iterable of (key, value) pairs");
      }
      auto items = py::reinterpret_borrow<py::sequence>(pair);
      keys.push_back(u64_of(items[0], "key"));
      values.push_back(u64_of(items[1], "value"));
    }
  }
  store_pairs(map, keys.data(), values.data(), keys.size());
}

// ---- Ordered queries ----------------------------------------------------

// The iterator of _iter: kind 0, 1 or 2 (keys, values, items).
py::object iterate(py::handle self, int kind, bool reverse, uint64_t low,
                   uint64_t high) {
  if (kind < kIterKeys || kind > kIterItems) throw py::value_error("kind");
  PyObject *iterator = new_iterator(map_of(self), static_cast<IterKind>(kind),
                                    reverse, low, high);
  if (iterator == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(iterator);
}

// The entry index places from the first (index >= 0) or from the last
// (index < 0); O(height + |index|), since nodes keep no subtree counts.
// REQUIRES: the map's lock is held; the map holds that entry.
std::pair<uint64_t, uint64_t> entry_at(MapObject *map, int64_t index) {
  const bool forward = index >= 0;
  BPTreeCursor *cursor = forward ? BPTreeCursor_init(map->root, 0)
                                 : BPTreeCursor_init_last(map->root);
  uint64_t key = 0;
  uint64_t value = 0;
  for (int64_t steps = forward ? index + 1 : -index; steps > 0; --steps) {
    if (forward) {
      BPTreeCursor_next(cursor, &key, &value);
    } else {
      BPTreeCursor_prev(cursor, &key, &value);
    }
  }
  BPTreeCursor_destroy(&cursor);
  return {key, value};
}

bool holds_index(const MapObject *map, int64_t index) {
  return index >= 0 ? index < map->size : index >= -map->size;
}

// index as peekitem and popitem take it: any int, or an object with
// __index__; one too large for an index is out of range.
int64_t index_of(py::handle index) {
  const Py_ssize_t value = PyNumber_AsSsize_t(index.ptr(), PyExc_IndexError);
  if (value == -1 && PyErr_Occurred()) throw py::error_already_set();
  return static_cast<int64_t>(value);
}

py::object peekitem(py::handle self, py::handle index_arg) {
  MapObject *map = map_of(self);
  const int64_t index = index_of(index_arg);
  MapLock lock(map);
  if (!holds_index(map, index)) {
    throw py::index_error("peekitem index out of range");
  }
  auto [key, value] = entry_at(map, index);
  return item_of(key, value);
}

py::object popitem(py::handle self, py::handle index_arg) {
  MapObject *map = map_of(self);
  const int64_t index = index_of(index_arg);
  MapLock lock(map);
  if (map->size == 0) throw py::key_error("popitem(): BPTreeMap is empty");
  if (!holds_index(map, index)) {
    throw py::index_error("popitem index out of range");
  }
  auto [key, value] = entry_at(map, index);
  bptree_delete(map->root, key);
  --map->size;
  ++map->version;
  return item_of(key, value);
}

// The entry with the greatest key <= key (floor) or the smallest >= key
// (ceiling), or None.
py::object neighbour(py::handle self, py::handle key_arg, bool floor) {
  MapObject *map = map_of(self);
  const uint64_t key = u64_of(key_arg, "key");
  uint64_t found_key = 0;
  uint64_t value = 0;
  bool found;
  {
    MapLock lock(map);
    BPTreeCursor *cursor;
    if (!floor) {
      cursor = BPTreeCursor_init(map->root, key);
      found = BPTreeCursor_next(cursor, &found_key, &value);
    } else {
      cursor = key == kMaxKey ? BPTreeCursor_init_last(map->root)
                              : BPTreeCursor_init(map->root, key + 1);
      found = BPTreeCursor_prev(cursor, &found_key, &value);
    }
    BPTreeCursor_destroy(&cursor);
  }
  if (!found) return py::none();
  return item_of(found_key, value);
}

// ---- The whole tree -----------------------------------------------------

void reset(py::handle self, py::handle order_arg) {
  const int order = order_from(order_arg, 1);
  MapObject *map = map_of(self);
  MapLock lock(map);
  replace_tree(map, bptree_init(order), 0);
}

void clear(py::handle self) {
  MapObject *map = map_of(self);
  MapLock lock(map);
  if (map->size == 0) return;  // as for dict, iterators stay valid
  replace_tree(map, bptree_init(map->root->order), 0);
}

int order_of(py::handle self) {
  MapObject *map = map_of(self);
  MapLock lock(map);
  return map->root->order;
}

py::dict stats(py::handle self) {
  MapObject *map = map_of(self);
  BPTreeStats stats;
  {
    MapLock lock(map);
    bptree_stats(map->root, &stats);
  }
  py::dict out;
  out["height"] = stats.height;
  out["entries"] = stats.entries;
  out["leaves"] = stats.leaves;
  out["inner_nodes"] = stats.inner_nodes;
  out["nodes"] = stats.leaves + stats.inner_nodes;
  out["heap_bytes"] = stats.heap_bytes;
  return out;
}

void verify(py::handle self) {
  MapObject *map = map_of(self);
  char message[kMessageSize];
  BPTreeStats stats;
  bool valid;
  {
    MapLock lock(map);
    valid = bptree_verify(map->root, message, kMessageSize);
    if (valid) bptree_stats(map->root, &stats);
  }
  if (!valid) throw std::runtime_error(message);
  if (stats.entries != map->size) {
    throw std::runtime_error("the map counts " + std::to_string(map->size) +
                             " entries, its tree holds " +
                             std::to_string(stats.entries));
  }
}

std::string to_dot(py::handle self) {
  MapObject *map = map_of(self);
  char *text = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&text, &length);
  if (stream == nullptr) throw std::bad_alloc();
  {
    MapLock lock(map);
    bptree_print_dot(map->root, stream);
  }
  std::fclose(stream);
  std::string dot(text, length);
  std::free(text);
  return dot;
}

void save(py::handle self, const std::string &path) {
  MapObject *map = map_of(self);
  char message[kMessageSize];
  bool saved;
  {
    MapWork work(map);
    saved = bptree_save(map->root, path.c_str(), message, kMessageSize);
  }
  if (!saved) {
    PyErr_SetString(PyExc_OSError, message);
    throw py::error_already_set();
  }
}

void load(py::handle self, const std::string &path, py::handle order_arg) {
  const int order = order_from(order_arg, 0);
  MapObject *map = map_of(self);
  char message[kMessageSize];
  BPTreeNode *loaded;
  BPTreeStats stats{};
  {
    py::gil_scoped_release release;
    loaded = bptree_load(path.c_str(), order, message, kMessageSize);
    if (loaded != nullptr) bptree_stats(loaded, &stats);
  }
  if (loaded == nullptr) {
    PyErr_SetString(PyExc_OSError, message);
    throw py::error_already_set();
  }
  MapLock lock(map);
  replace_tree(map, loaded, stats.entries);
}

// ---- Steps --------------------------------------------------------------

// The parts of one operation, worded by the explorer's own part maker from
// the index's events. No Python runs inside the observer: it only collects
// parts, and an exception there (an allocation's) is kept and thrown again
// once the index has returned, never unwound through the index.
struct StepRecorder {
  ExplorerPartMaker maker;
  std::vector<ExplorerPart> parts;
  std::exception_ptr error;
  // The tests' way to make the observer fail: at this event (from 0) it
  // throws, as a failed allocation of a part would; -1 never.
  int64_t fail_at = -1;
  int64_t events = 0;

  static void observe(const BPTreeEvent *event, void *context) noexcept {
    auto *recorder = static_cast<StepRecorder *>(context);
    if (recorder->error) return;
    try {
      if (recorder->events++ == recorder->fail_at) {
        throw std::runtime_error("the step observer failed at event " +
                                 std::to_string(recorder->fail_at));
      }
      recorder->maker.on_index_event(*event, &recorder->parts);
      for (ExplorerPart &part : recorder->parts) part.index_event = nullptr;
    } catch (...) {
      recorder->error = std::current_exception();
    }
  }
};

// Listens to the index for its scope, putting back the observer it found.
// The observer is the thread's, so it hears this thread's operation alone.
class Listening {
 public:
  explicit Listening(StepRecorder *recorder) {
    previous_ = bptree_get_observer(&previous_context_);
    bptree_set_observer(&StepRecorder::observe, recorder);
  }
  ~Listening() { bptree_set_observer(previous_, previous_context_); }
  Listening(const Listening &) = delete;
  Listening &operator=(const Listening &) = delete;

 private:
  BPTreeObserver previous_ = nullptr;
  void *previous_context_ = nullptr;
};

// operation is "insert" (value = key, as the explorer's insert), "set",
// "delete", "find" or "range" (key ... high); returns each part as
// (event, caption, answer, visited).
py::list steps(py::handle self, const std::string &operation,
               py::handle key_arg, py::handle second_arg, int64_t fail_at) {
  MapObject *map = map_of(self);
  const uint64_t key = u64_of(key_arg, "key");
  const uint64_t second =
      second_arg.is_none() ? key : u64_of(second_arg, "value");
  StepRecorder recorder;
  recorder.fail_at = fail_at;
  {
    MapLock lock(map);
    if (operation == "insert" || operation == "set") {
      recorder.maker.begin(ExplorerPartMaker::kInsert, key);
      Listening listening(&recorder);
      if (bptree_insert(map->root, key, second)) {
        ++map->size;
        ++map->version;
      }
    } else if (operation == "delete") {
      recorder.maker.begin(ExplorerPartMaker::kDelete, key);
      Listening listening(&recorder);
      if (bptree_delete(map->root, key)) {
        --map->size;
        ++map->version;
      }
    } else if (operation == "find") {
      recorder.maker.begin(ExplorerPartMaker::kFind, key);
      uint64_t data = 0;
      bool stored;
      {
        Listening listening(&recorder);
        stored = bptree_search(map->root, key, &data);
      }
      if (!recorder.error) {
        recorder.parts.push_back(recorder.maker.found(stored, data));
        for (ExplorerPart &part : recorder.parts) {
          part.answer = recorder.parts.back().answer;
        }
      }
    } else if (operation == "range") {
      recorder.maker.begin(ExplorerPartMaker::kRange, key, second);
      int64_t count = 0;
      {
        Listening listening(&recorder);
        BPTreeCursor *cursor = BPTreeCursor_init(map->root, key);
        uint64_t entry_key;
        while (BPTreeCursor_next(cursor, &entry_key, nullptr) &&
               entry_key <= second) {
          ++count;
        }
        BPTreeCursor_destroy(&cursor);
      }
      const std::string answer = recorder.maker.command() + ": " +
                                 std::to_string(count) +
                                 (count == 1 ? " entry" : " entries");
      for (ExplorerPart &part : recorder.parts) part.answer = answer;
    } else {
      throw py::value_error("unknown operation '" + operation + "'");
    }
  }
  if (recorder.error) std::rethrow_exception(recorder.error);
  py::list out;
  for (const ExplorerPart &part : recorder.parts) {
    out.append(
        py::make_tuple(part.event, part.caption, part.answer, part.visited));
  }
  return out;
}

// Sets function on type as the method name.
template <typename Function, typename... Extra>
void def(py::object &type, const char *name, Function &&function,
         const Extra &...extra) {
  type.attr(name) =
      py::cpp_function(std::forward<Function>(function), py::name(name),
                       py::is_method(type), extra...);
}

}  // namespace
}  // namespace dirindex_python

PYBIND11_MODULE(_core, module) {
  using namespace dirindex_python;
  using py::arg;
  if (!add_map_types(module.ptr())) throw py::error_already_set();
  module.attr("__version__") = DIRINDEX_VERSION;
  module.attr("MAX_ORDER") = kMaxOrder;
  module.attr("RECOMMENDED_ORDER") = kRecommendedOrder;

  py::object type = py::reinterpret_borrow<py::object>(
      reinterpret_cast<PyObject *>(map_type));
  type.attr("order") = py::module_::import("builtins")
                           .attr("property")(py::cpp_function(
                               order_of, py::doc("The tree's order k: nodes "
                                                 "hold k ... 2k keys.")));
  def(type, "_reset", reset, arg("order"));
  def(type, "_iter", iterate, arg("kind"), arg("reverse"), arg("low"),
      arg("high"));
  def(type, "_bulk_replace", bulk_replace, arg("keys"), arg("values"),
      arg("order"));
  def(type, "_load", load, arg("path"), arg("order"));
  def(type, "_steps", steps, arg("operation"), arg("key"), arg("second"),
      arg("fail_at") = -1);
  def(type, "peekitem", peekitem, arg("index") = py::int_(-1));
  def(type, "popitem", popitem, arg("index") = py::int_(-1));
  def(
      type, "floor",
      [](py::handle self, py::handle key) {
        return neighbour(self, key, true);
      },
      arg("key"));
  def(
      type, "ceiling",
      [](py::handle self, py::handle key) {
        return neighbour(self, key, false);
      },
      arg("key"));
  def(type, "clear", clear);
  def(type, "update", update, arg("other") = py::tuple());
  def(type, "get_many", get_many, arg("keys"));
  def(type, "update_many", update_many, arg("keys"), arg("values"));
  def(type, "delete_many", delete_many, arg("keys"));
  def(type, "to_arrays", to_arrays);
  def(type, "stats", stats);
  def(type, "verify", verify);
  def(type, "to_dot", to_dot);
  def(type, "save", save, arg("path"));
}
