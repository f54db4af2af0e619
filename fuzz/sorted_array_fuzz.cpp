// Differential fuzz target for the array primitives: a scripted run of
// sorted_array calls, with the Array containers fed the same calls in
// lockstep, compared after every operation with a std::vector reference.
//
// Every sorted_array call gets a heap copy of the reference sized to exactly
// what the call may touch (the elements, plus the one slot an insertion
// fills), so AddressSanitizer reports any access beyond it. The containers
// have room for kCapacity items, like a node's largest array at order 64.
//
// Input: operations, each an opcode byte and its operands (see
// run_operation).
#include <directory_index/Array.h>
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "memory_stream.h"

namespace {

constexpr int kCapacity = 129;

// The three-way bisection with an early stop, over the reference: which of
// several equal elements a search reports is the first one it probes, so the
// reference has to probe in the same order. found is false when no probe
// matched, and index is then the insertion point.
struct Bisection {
  bool found;
  int index;
};

Bisection reference_bisect(const std::vector<uint64_t> &array, uint64_t value) {
  int low = 0;
  int high = static_cast<int>(array.size()) - 1;
  while (low <= high) {
    const int middle = low + (high - low) / 2;
    const uint64_t probe = array[static_cast<size_t>(middle)];
    if (probe < value) {
      low = middle + 1;
    } else if (value < probe) {
      high = middle - 1;
    } else {
      return {true, middle};
    }
  }
  return {false, low};
}

// What a result must satisfy on a sorted array, whatever the probing order: a
// match holds an equal element; an insertion point has every element before
// it smaller than value and every element from it on greater.
void expect_bisection_properties(const std::vector<uint64_t> &array,
                                 uint64_t value, Bisection result) {
  if (!std::is_sorted(array.begin(), array.end())) return;
  const auto at = array.begin() + result.index;
  if (result.found) {
    FUZZ_CHECK(*at == value);
  } else {
    FUZZ_CHECK(std::all_of(array.begin(), at,
                           [value](uint64_t e) { return e < value; }));
    FUZZ_CHECK(std::all_of(at, array.end(),
                           [value](uint64_t e) { return e > value; }));
  }
}

// A heap array holding the reference's elements with room for extra more.
template <typename T>
class ExactCopy {
 public:
  ExactCopy(const std::vector<T> &reference, size_t extra)
      : items_(static_cast<T *>(
            std::malloc((reference.size() + extra) * sizeof(T)))),
        length_(static_cast<int>(reference.size())) {
    if (!reference.empty()) {
      std::memcpy(items_, reference.data(), reference.size() * sizeof(T));
    }
  }
  ExactCopy(const ExactCopy &) = delete;
  ExactCopy &operator=(const ExactCopy &) = delete;
  ~ExactCopy() { std::free(items_); }

  T *items() { return items_; }
  int *length() { return &length_; }

  bool equals(const std::vector<T> &reference) const {
    return static_cast<size_t>(length_) == reference.size() &&
           std::equal(reference.begin(), reference.end(), items_);
  }

 private:
  T *items_;
  int length_;
};

template <typename T, typename Container>
bool container_equals(const Container *container,
                      const std::vector<T> &reference) {
  return static_cast<size_t>(container->size) == reference.size() &&
         std::equal(reference.begin(), reference.end(), container->items);
}

std::string reference_line(const uint64_t *items, int length) {
  std::string line = "[";
  for (int i = 0; i < length; ++i) {
    if (i > 0) line += ", ";
    line += std::to_string(static_cast<int64_t>(items[i]));
  }
  return line + "]\n";
}

// Distinct stand-ins: the primitives store node pointers, never follow them.
BPTreeNode node_pool[256];

struct Run {
  std::vector<uint64_t> values;
  std::vector<BPTreeNode *> nodes;
  IntegerArray *integer_array = IntegerArray_init(kCapacity);
  BPTreeNodeArray *node_array = BPTreeNodeArray_init(kCapacity);

  Run() = default;
  Run(const Run &) = delete;
  Run &operator=(const Run &) = delete;
  ~Run() {
    IntegerArray_destroy(&integer_array);
    BPTreeNodeArray_destroy(&node_array);
  }

  int length() const { return static_cast<int>(values.size()); }
  bool full() const { return length() == kCapacity; }

  // A value for a search, insert or delete: half the time an element of the
  // array (or its neighbour), so that matches and duplicates are common even
  // in the full 64-bit range.
  uint64_t operand(FuzzInput &input) {
    const uint8_t selector = input.byte();
    if (!(selector & 1) || values.empty()) return input.value();
    const uint64_t element = values[input.byte() % values.size()];
    return element + static_cast<uint64_t>((selector >> 1) % 3) - 1;
  }

  void expect_values() { FUZZ_CHECK(container_equals(integer_array, values)); }
  void expect_nodes() { FUZZ_CHECK(container_equals(node_array, nodes)); }

  void searches(uint64_t value) {
    const Bisection expected = reference_bisect(values, value);
    expect_bisection_properties(values, value, expected);
    ExactCopy<uint64_t> array(values, 0);

    FUZZ_CHECK(lower_bound(length(), array.items(), value) == expected.index);
    FUZZ_CHECK(_lower_bound(integer_array, value) == expected.index);
    // The branch-free search, on every path this CPU runs: on an ascending
    // array (the shifting calls leave others) it counts the elements smaller
    // than value, duplicates included.
    const auto smaller = static_cast<int>(
        std::lower_bound(values.begin(), values.end(), value) - values.begin());
    for (SortedArraySearchPath path :
         {kSortedArraySearchPortable, kSortedArraySearchAvx2,
          kSortedArraySearchAvx512}) {
      if (!std::is_sorted(values.begin(), values.end())) break;
      if (!sorted_array_use_search_path(path)) continue;
      FUZZ_CHECK(sorted_array_lower_bound_distinct(length(), array.items(),
                                                   value) == smaller);
    }

    const int expected_index = expected.found ? expected.index : -1;
    FUZZ_CHECK(sorted_array_find_index(length(), array.items(), value) ==
               expected_index);
    int index = -2;
    FUZZ_CHECK(sorted_array_search(length(), array.items(), value, &index) ==
               expected.found);
    FUZZ_CHECK(index == expected_index);
    FUZZ_CHECK(sorted_array_search(length(), array.items(), value, nullptr) ==
               expected.found);
    index = -2;
    FUZZ_CHECK(IntegerArray_binary_search(integer_array, value, &index) ==
               expected.found);
    FUZZ_CHECK(index == expected_index);
    FUZZ_CHECK(array.equals(values));
  }

  void sorted_insert(uint64_t value) {
    const int expected = reference_bisect(values, value).index;
    const bool was_sorted = std::is_sorted(values.begin(), values.end());
    ExactCopy<uint64_t> array(values, 1);
    FUZZ_CHECK(sorted_array_insert(array.length(), array.items(), value) ==
               expected);
    FUZZ_CHECK(IntegerArray_insert_sorted(integer_array, value) == expected);
    values.insert(values.begin() + expected, value);
    FUZZ_CHECK(array.equals(values));
    if (was_sorted) FUZZ_CHECK(std::is_sorted(values.begin(), values.end()));
    expect_values();
  }

  void sorted_delete(uint64_t value) {
    const Bisection hit = reference_bisect(values, value);
    ExactCopy<uint64_t> array(values, 0);
    sorted_array_delete(array.length(), array.items(), value);
    if (hit.found) values.erase(values.begin() + hit.index);
    FUZZ_CHECK(array.equals(values));
    reload_integer_array();  // IntegerArray has no delete by value.
  }

  void insert_at(int index, uint64_t value) {
    ExactCopy<uint64_t> array(values, 1);
    array_insert_at_index(array.length(), array.items(), index, value);
    IntegerArray_insert_at_index(integer_array, index, value);
    values.insert(values.begin() + index, value);
    FUZZ_CHECK(array.equals(values));
    expect_values();
  }

  void append(uint64_t value) {
    ExactCopy<uint64_t> array(values, 1);
    array_append(array.length(), array.items(), value);
    IntegerArray_append(integer_array, value);
    values.push_back(value);
    FUZZ_CHECK(array.equals(values));
    expect_values();
  }

  // A length of 0 or less prints the empty line and reads nothing. Both
  // lines are read back from memory streams.
  void print(int length) {
    ExactCopy<uint64_t> array(values, 0);
    const std::string line = written_to_stream(
        [&](FILE *out) { array_fprint(out, length, array.items()); });
    FUZZ_CHECK(line == reference_line(array.items(), length));
    const std::string integer_line = written_to_stream(
        [&](FILE *out) { IntegerArray_fprint(out, integer_array); });
    FUZZ_CHECK(integer_line == reference_line(values.data(), this->length()));
  }

  // A fresh IntegerArray holding the reference's values.
  void reload_integer_array() {
    IntegerArray_destroy(&integer_array);
    FUZZ_CHECK(integer_array == nullptr);
    integer_array = IntegerArray_init(kCapacity);
    for (uint64_t value : values) IntegerArray_append(integer_array, value);
    expect_values();
  }

  // Refills the value array with sorted values.
  void refill(FuzzInput &input) {
    values.resize(input.byte() % (kCapacity + 1));
    for (uint64_t &value : values) value = input.value();
    std::sort(values.begin(), values.end());
    reload_integer_array();
  }

  void node_insert_at(int index, BPTreeNode *node) {
    ExactCopy<BPTreeNode *> array(nodes, 1);
    array_insert_at_index_BPTreeNode(array.length(), array.items(), index,
                                     node);
    BPTreeNodeArray_insert_at_index(node_array, index, node);
    nodes.insert(nodes.begin() + index, node);
    FUZZ_CHECK(array.equals(nodes));
    expect_nodes();
  }

  void node_append(BPTreeNode *node) {
    ExactCopy<BPTreeNode *> array(nodes, 1);
    array_append_BPTreeNode(array.length(), array.items(), node);
    BPTreeNodeArray_append(node_array, node);
    nodes.push_back(node);
    FUZZ_CHECK(array.equals(nodes));
    expect_nodes();
  }

  void node_delete_at(int index) {
    ExactCopy<BPTreeNode *> array(nodes, 0);
    array_delete_at_index_BPTreeNode(array.length(), array.items(), index);
    BPTreeNodeArray_delete_at_index(node_array, index);
    nodes.erase(nodes.begin() + index);
    FUZZ_CHECK(array.equals(nodes));
    expect_nodes();
  }

  void node_clear() {
    nodes.clear();
    BPTreeNodeArray_destroy(&node_array);
    FUZZ_CHECK(node_array == nullptr);
    node_array = BPTreeNodeArray_init(kCapacity);
  }
};

void run_operation(FuzzInput &input, Run &run) {
  const int node_count = static_cast<int>(run.nodes.size());
  switch (input.byte() % 12) {
    case 0:
    case 1:
      run.searches(run.operand(input));
      break;
    case 2:
      if (!run.full()) run.sorted_insert(run.operand(input));
      break;
    case 3:
      run.sorted_delete(run.operand(input));
      break;
    case 4:
      if (!run.full()) {
        const int index = input.byte() % (run.length() + 1);
        run.insert_at(index, run.operand(input));
      }
      break;
    case 5:
      if (!run.full()) run.append(run.operand(input));
      break;
    case 6: {
      const uint8_t selector = input.byte();
      run.print((selector & 0x80) ? -(selector & 3) : run.length());
      break;
    }
    case 7:
      run.refill(input);
      break;
    case 8:
      if (node_count < kCapacity) {
        const int index = input.byte() % (node_count + 1);
        run.node_insert_at(index, &node_pool[input.byte()]);
      }
      break;
    case 9:
      if (node_count < kCapacity) run.node_append(&node_pool[input.byte()]);
      break;
    case 10:
      if (node_count > 0) run.node_delete_at(input.byte() % node_count);
      break;
    default:
      run.node_clear();
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput input(data, size);
  Run run;
  while (!input.empty()) run_operation(input, run);
  return 0;
}
