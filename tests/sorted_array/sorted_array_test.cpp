#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "capture.h"
#include "memory_stream.h"
#include "test_constants.h"

namespace {

// Node-pointer arrays only store addresses, so these nodes are never read.
// Those from kFirstMarker on mark slots that a call must leave alone.
constexpr int kFirstMarker = 16;
BPTreeNode nodes[2 * kFirstMarker];

template <typename T>
T element(int id);
template <>
uint64_t element<uint64_t>(int id) {
  return static_cast<uint64_t>(id);
}
template <>
BPTreeNode *element<BPTreeNode *>(int id) {
  return &nodes[id];
}

template <typename T>
std::vector<T> elements(const std::vector<int> &ids) {
  std::vector<T> result;
  for (int id : ids) result.push_back(element<T>(id));
  return result;
}

// One marker per slot, all different: a shift that runs one step too far
// copies a marker onto its neighbour, which a single shared marker would hide.
template <typename T>
T marker(int slot);
template <>
uint64_t marker<uint64_t>(int slot) {
  return 0xA5A5'0000'0000'0000 + static_cast<uint64_t>(slot);
}
template <>
BPTreeNode *marker<BPTreeNode *>(int slot) {
  return &nodes[kFirstMarker + slot];
}

// An array and its length counter, with one slot before index 0 and `spare`
// slots after the elements, each holding its marker.
template <typename T>
class Buffer {
 public:
  Buffer(const std::vector<T> &initial, int spare)
      : length(static_cast<int>(initial.size())),
        slots_(initial.size() + static_cast<size_t>(spare) + 1) {
    for (size_t i = 0; i < slots_.size(); ++i) {
      slots_[i] = marker<T>(static_cast<int>(i));
    }
    std::copy(initial.begin(), initial.end(), slots_.begin() + 1);
  }

  T *array() { return slots_.data() + 1; }

  std::vector<T> contents() const {
    const int end = std::clamp(length, 0, static_cast<int>(slots_.size()) - 1);
    return std::vector<T>(slots_.begin() + 1, slots_.begin() + 1 + end);
  }

  // The indices, counted from index 0 of the array, of the slots before 0 or
  // from `from` on that no longer hold their marker.
  std::vector<int> overwritten_outside(int from) const {
    std::vector<int> overwritten;
    for (size_t i = 0; i < slots_.size(); ++i) {
      const int index = static_cast<int>(i) - 1;
      if ((index < 0 || index >= from) &&
          slots_[i] != marker<T>(static_cast<int>(i))) {
        overwritten.push_back(index);
      }
    }
    return overwritten;
  }

  int length;

 private:
  std::vector<T> slots_;
};

// Checks the array's contents and length, and that no slot outside the
// elements, or from `untouched_from` on, was written.
template <typename T>
void expect_contents(const Buffer<T> &buffer, const std::vector<T> &expected,
                     int untouched_from) {
  EXPECT_EQ(buffer.length, static_cast<int>(expected.size()));
  EXPECT_EQ(buffer.contents(), expected);
  EXPECT_EQ(buffer.overwritten_outside(untouched_from), std::vector<int>{});
}

// A heap copy of exactly the elements, so that the sanitizer flags a read of
// any slot outside them.
std::unique_ptr<uint64_t[]> exact_copy(const std::vector<uint64_t> &values) {
  auto copy = std::make_unique<uint64_t[]>(values.size());
  std::copy(values.begin(), values.end(), copy.get());
  return copy;
}

int length_of(const std::vector<uint64_t> &values) {
  return static_cast<int>(values.size());
}

TEST(SortedArraySearch, FindsTheFirstProbedMatchOrTheInsertionPoint) {
  struct Case {
    std::vector<uint64_t> values;
    uint64_t value;
    int lower_bound;  // the match, else the insertion point
    int found;        // the match, else -1
  };
  const Case cases[] = {
      {{}, 5, 0, -1},
      {{42}, 42, 0, 0},
      {{42}, 41, 0, -1},
      {{42}, 43, 1, -1},
      {{10, 20, 30}, 10, 0, 0},
      {{10, 20, 30}, 20, 1, 1},
      {{10, 20, 30}, 30, 2, 2},
      {{10, 20, 30}, 25, 2, -1},
      {{10, 20, 30}, 5, 0, -1},
      {{10, 20, 30}, 35, 3, -1},
      {{10, 20}, 15, 1, -1},
      {{10, 20}, 20, 1, 1},
      // Among equal elements the first probe wins, not the leftmost.
      {{5, 5, 5}, 5, 1, 1},
      {{5, 5}, 5, 0, 0},
      {{5, 5, 5, 5, 9}, 5, 2, 2},
      {{5, 5, 5, 5, 9}, 9, 4, 4},
      // Unsigned order: the top bit makes a value greater, not negative.
      {{1, 2}, kTopBit, 2, -1},
      {{1, kTopBit}, 2, 1, -1},
      {{1, 2, kTopBit}, kTopBit, 2, 2},
      {{0, kTopBit, kMax}, kMax, 2, 2},
      {{kTopBit, kMax}, 1, 0, -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.values)
                                    << " searched for " << c.value);
    auto array = exact_copy(c.values);
    const int length = length_of(c.values);
    EXPECT_EQ(lower_bound(length, array.get(), c.value), c.lower_bound);
    EXPECT_EQ(sorted_array_find_index(length, array.get(), c.value), c.found);
    int index = 12345;  // a miss must store -1 over it
    EXPECT_EQ(sorted_array_search(length, array.get(), c.value, &index),
              c.found != -1);
    EXPECT_EQ(index, c.found);
    EXPECT_EQ(sorted_array_search(length, array.get(), c.value, nullptr),
              c.found != -1);
  }
}

TEST(SortedArrayInsert, KeepsAscendingUnsignedOrderAndGrowsByOneSlot) {
  struct Case {
    std::vector<uint64_t> values;
    uint64_t value;
    int index;
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {
      {{}, 7, 0, {7}},
      {{10, 20, 30}, 40, 3, {10, 20, 30, 40}},
      {{10, 20, 30}, 0, 0, {0, 10, 20, 30}},
      {{10, 20, 30}, 25, 2, {10, 20, 25, 30}},
      // A present value goes in again, at the index the bisection hit.
      {{10, 20, 30}, 20, 1, {10, 20, 20, 30}},
      {{5, 5, 5}, 5, 1, {5, 5, 5, 5}},
      {{1, 2}, kTopBit, 2, {1, 2, kTopBit}},
      {{1, kTopBit}, 2, 1, {1, 2, kTopBit}},
      {{kTopBit, kMax}, 0, 0, {0, kTopBit, kMax}},
      {{0, kTopBit}, kMax, 2, {0, kTopBit, kMax}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.values) << " given " << c.value);
    Buffer<uint64_t> buffer(c.values, 2);
    EXPECT_EQ(sorted_array_insert(&buffer.length, buffer.array(), c.value),
              c.index);
    expect_contents(buffer, c.expected, length_of(c.expected));
  }
}

TEST(SortedArrayDelete, RemovesTheProbedMatchAndIgnoresAnAbsentValue) {
  struct Case {
    std::vector<uint64_t> values;
    uint64_t value;
    std::vector<uint64_t> expected;
  };
  const Case cases[] = {
      {{10, 20, 30}, 20, {10, 30}},
      {{10, 20, 30}, 10, {20, 30}},
      {{10, 20, 30}, 30, {10, 20}},
      {{42}, 42, {}},
      {{1, 2, kTopBit}, kTopBit, {1, 2}},
      {{5, 5, 5}, 5, {5, 5}},
      // Absent: the search yields -1, which must not become an index.
      {{}, 5, {}},
      {{10, 20, 30}, 5, {10, 20, 30}},
      {{10, 20, 30}, 25, {10, 20, 30}},
      {{10, 20, 30}, 35, {10, 20, 30}},
      {{1, 2}, kTopBit, {1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.values) << " without " << c.value);
    Buffer<uint64_t> buffer(c.values, 1);
    sorted_array_delete(&buffer.length, buffer.array(), c.value);
    // The slot that held the last element may hold anything afterwards.
    expect_contents(buffer, c.expected, length_of(c.values));
  }
}

// The shifting insert and the append exist for both element types.
template <typename T>
struct Shifting;
template <>
struct Shifting<uint64_t> {
  static constexpr auto insert_at_index = array_insert_at_index;
  static constexpr auto append = array_append;
};
template <>
struct Shifting<BPTreeNode *> {
  static constexpr auto insert_at_index = array_insert_at_index_BPTreeNode;
  static constexpr auto append = array_append_BPTreeNode;
};

template <typename T>
class ArrayShifting : public testing::Test {};
using ElementTypes = testing::Types<uint64_t, BPTreeNode *>;
TYPED_TEST_SUITE(ArrayShifting, ElementTypes);

// Elements are given by id; order does not matter to these functions.
TYPED_TEST(ArrayShifting, InsertAtIndexMovesLaterElementsUp) {
  struct Case {
    std::vector<int> ids;
    int index;
    int id;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{}, 0, 7, {7}},
      {{1, 2, 3}, 0, 9, {9, 1, 2, 3}},
      {{1, 2, 3}, 1, 9, {1, 9, 2, 3}},
      {{1, 2, 3}, 3, 9, {1, 2, 3, 9}},
      {{3, 1, 2}, 1, 0, {3, 0, 1, 2}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << testing::PrintToString(c.ids) << " at "
                                    << c.index << " given " << c.id);
    Buffer<TypeParam> buffer(elements<TypeParam>(c.ids), 2);
    Shifting<TypeParam>::insert_at_index(&buffer.length, buffer.array(),
                                         c.index, element<TypeParam>(c.id));
    expect_contents(buffer, elements<TypeParam>(c.expected),
                    static_cast<int>(c.expected.size()));
  }
}

TYPED_TEST(ArrayShifting, AppendWritesOnlyTheSlotAfterTheLast) {
  struct Case {
    std::vector<int> ids;
    int id;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{}, 7, {7}},
      {{1, 2, 3}, 0, {1, 2, 3, 0}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.ids) << " given " << c.id);
    Buffer<TypeParam> buffer(elements<TypeParam>(c.ids), 2);
    Shifting<TypeParam>::append(&buffer.length, buffer.array(),
                                element<TypeParam>(c.id));
    expect_contents(buffer, elements<TypeParam>(c.expected),
                    static_cast<int>(c.expected.size()));
  }
}

TEST(ArrayDeleteAtIndexBPTreeNode, MovesLaterElementsDownInOrder) {
  struct Case {
    std::vector<int> ids;
    int index;
    std::vector<int> expected;
  };
  const Case cases[] = {
      {{1}, 0, {}},
      {{1, 2, 3, 4, 5}, 0, {2, 3, 4, 5}},
      {{1, 2, 3, 4, 5}, 2, {1, 2, 4, 5}},
      {{1, 2, 3, 4, 5}, 4, {1, 2, 3, 4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.ids) << " at " << c.index);
    const int length = static_cast<int>(c.ids.size());
    Buffer<BPTreeNode *> buffer(elements<BPTreeNode *>(c.ids), 1);
    array_delete_at_index_BPTreeNode(&buffer.length, buffer.array(), c.index);
    expect_contents(buffer, elements<BPTreeNode *>(c.expected), length);
    if (c.index == length - 1) {
      // Taking off the last element changes only the counter.
      EXPECT_EQ(buffer.array()[c.index], element<BPTreeNode *>(c.ids.back()));
    }
  }
}

std::string printed(int length, uint64_t *array) {
  return written_to_stream(
      [&](FILE *out) { array_fprint(out, length, array); });
}

TEST(ArrayPrint, WritesSignedDecimalsBetweenBrackets) {
  struct Case {
    std::vector<uint64_t> values;
    std::string line;
  };
  const Case cases[] = {
      {{}, "[]\n"},
      {{42}, "[42]\n"},
      {{1, 2, 3}, "[1, 2, 3]\n"},
      {{1, 2, kTopBit}, "[1, 2, -9223372036854775808]\n"},
      {{kMax}, "[-1]\n"},
      {{kTopBit - 1, 0}, "[9223372036854775807, 0]\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.values));
    auto array = exact_copy(c.values);
    EXPECT_EQ(printed(length_of(c.values), array.get()), c.line);
  }
  uint64_t unread = 1;
  EXPECT_EQ(printed(-1, &unread), "[]\n");
}

// The specified form writes to standard output what the stream form writes to
// its stream.
TEST(ArrayPrint, WritesTheLineToStandardOutput) {
  uint64_t values[] = {1, kTopBit, 3};
  EXPECT_EQ(capture_stdout([&] { array_print(3, values); }),
            "[1, -9223372036854775808, 3]\n");
}

}  // namespace
