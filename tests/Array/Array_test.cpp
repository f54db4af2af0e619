#include <directory_index/Array.h>
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "capture.h"
#include "memory_stream.h"
#include "test_constants.h"

namespace {

// A BPTreeNodeArray only stores addresses, so these nodes are never read.
BPTreeNode nodes[16];

// What the two containers share, so that one test body serves both.
struct Integers {
  using Container = IntegerArray;
  using Item = uint64_t;
  static constexpr auto init = IntegerArray_init;
  static constexpr auto destroy = IntegerArray_destroy;
  static constexpr auto insert_at_index = IntegerArray_insert_at_index;
  static constexpr auto append = IntegerArray_append;
  static Item item(int id) { return static_cast<uint64_t>(id); }
};
struct Nodes {
  using Container = BPTreeNodeArray;
  using Item = BPTreeNode *;
  static constexpr auto init = BPTreeNodeArray_init;
  static constexpr auto destroy = BPTreeNodeArray_destroy;
  static constexpr auto insert_at_index = BPTreeNodeArray_insert_at_index;
  static constexpr auto append = BPTreeNodeArray_append;
  static Item item(int id) { return &nodes[id]; }
};

template <typename Kind>
std::vector<typename Kind::Item> items(const std::vector<int> &ids) {
  std::vector<typename Kind::Item> result;
  for (int id : ids) result.push_back(Kind::item(id));
  return result;
}

// A new array holding `initial` with room for exactly `spare` more, filled
// through the record so that only the operation under test runs. The storage
// is no larger than that, so the sanitizer flags a write past the new item.
template <typename Kind>
typename Kind::Container *make(const std::vector<typename Kind::Item> &initial,
                               int spare) {
  const int size = static_cast<int>(initial.size());
  typename Kind::Container *array = Kind::init(size + spare);
  for (int i = 0; i < size; ++i) {
    array->items[i] = initial[static_cast<size_t>(i)];
  }
  array->size = size;
  return array;
}

template <typename Container>
auto contents(const Container *array) {
  using Item = std::remove_pointer_t<decltype(array->items)>;
  return std::vector<Item>(array->items, array->items + array->size);
}

std::string printed(IntegerArray *array) {
  return written_to_stream([&](FILE *out) { IntegerArray_fprint(out, array); });
}

TEST(IntegerArray, InitIsEmptyAndAppendsFillTheCapacity) {
  IntegerArray *array = IntegerArray_init(4);
  EXPECT_EQ(array->size, 0);
  const uint64_t appended[] = {7, 8, 9, 10};
  for (uint64_t item : appended) IntegerArray_append(array, item);
  EXPECT_EQ(array->size, 4);
  EXPECT_EQ(printed(array), "[7, 8, 9, 10]\n");
  IntegerArray_destroy(&array);
}

// _lower_bound is also where IntegerArray_insert_sorted puts the item, so each
// row checks the searches and then the insert.
TEST(IntegerArray, SearchesAndSortedInsertAgreeOnUnsignedOrder) {
  struct Case {
    std::vector<uint64_t> items;
    uint64_t item;
    int lower_bound;  // the match, else the insertion point
    int found;        // the match, else -1
    std::vector<uint64_t> inserted;
  };
  const Case cases[] = {
      {{}, 7, 0, -1, {7}},
      {{10, 20, 30}, 20, 1, 1, {10, 20, 20, 30}},
      {{10, 20, 30}, 25, 2, -1, {10, 20, 25, 30}},
      {{10, 20, 30}, 5, 0, -1, {5, 10, 20, 30}},
      {{10, 20, 30}, 35, 3, -1, {10, 20, 30, 35}},
      // Among equal items the first probe wins, not the leftmost.
      {{5, 5, 5}, 5, 1, 1, {5, 5, 5, 5}},
      {{5, 5}, 5, 0, 0, {5, 5, 5}},
      {{5, 5, 5, 5, 9}, 5, 2, 2, {5, 5, 5, 5, 5, 9}},
      {{1, 2}, kTopBit, 2, -1, {1, 2, kTopBit}},
      {{1, kTopBit}, 2, 1, -1, {1, 2, kTopBit}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << testing::PrintToString(c.items) << " given " << c.item);
    IntegerArray *array = make<Integers>(c.items, 1);
    EXPECT_EQ(_lower_bound(array, c.item), c.lower_bound);
    int index = 12345;  // a miss must store -1 over it
    EXPECT_EQ(IntegerArray_binary_search(array, c.item, &index), c.found != -1);
    EXPECT_EQ(index, c.found);
    EXPECT_EQ(IntegerArray_insert_sorted(array, c.item), c.lower_bound);
    EXPECT_EQ(contents(array), c.inserted);
    IntegerArray_destroy(&array);
  }
}

TEST(IntegerArray, PrintWritesSignedDecimalsWithNoTrailingSeparator) {
  IntegerArray *array = IntegerArray_init(3);
  EXPECT_EQ(printed(array), "[]\n");
  IntegerArray_append(array, 42);
  EXPECT_EQ(printed(array), "[42]\n");
  IntegerArray_insert_sorted(array, kTopBit);
  EXPECT_EQ(printed(array), "[42, -9223372036854775808]\n");
  IntegerArray_append(array, kMax);
  EXPECT_EQ(printed(array), "[42, -9223372036854775808, -1]\n");
  IntegerArray_destroy(&array);
}

// The specified form writes to standard output what the stream form writes to
// its stream.
TEST(IntegerArray, PrintWritesTheLineToStandardOutput) {
  IntegerArray *array = IntegerArray_init(2);
  IntegerArray_append(array, 42);
  IntegerArray_append(array, kMax);
  EXPECT_EQ(capture_stdout([&] { IntegerArray_print(array); }), "[42, -1]\n");
  IntegerArray_destroy(&array);
}

template <typename Kind>
class FixedCapacityArray : public testing::Test {};
using Kinds = testing::Types<Integers, Nodes>;
TYPED_TEST_SUITE(FixedCapacityArray, Kinds);

// Each step works on the result of the one before; the storage has room for
// exactly the last, and order plays no part.
TYPED_TEST(FixedCapacityArray, InsertAtIndexAndAppendPlaceItemsWhereTold) {
  auto *array = TypeParam::init(5);
  TypeParam::append(array, TypeParam::item(3));
  TypeParam::insert_at_index(array, 0, TypeParam::item(1));
  EXPECT_EQ(contents(array), items<TypeParam>({1, 3}));
  TypeParam::insert_at_index(array, 2, TypeParam::item(5));
  EXPECT_EQ(contents(array), items<TypeParam>({1, 3, 5}));
  TypeParam::insert_at_index(array, 1, TypeParam::item(2));
  EXPECT_EQ(contents(array), items<TypeParam>({1, 2, 3, 5}));
  TypeParam::append(array, TypeParam::item(0));
  EXPECT_EQ(contents(array), items<TypeParam>({1, 2, 3, 5, 0}));
  TypeParam::destroy(&array);
}

TYPED_TEST(FixedCapacityArray, DestroyNullsTheHoldersPointer) {
  auto *array = TypeParam::init(3);
  TypeParam::destroy(&array);
  EXPECT_EQ(array, nullptr);
}

TEST(BPTreeNodeArray, DeleteAtIndexMovesLaterItemsDownInOrder) {
  BPTreeNodeArray *array = make<Nodes>(items<Nodes>({1, 2, 3, 4, 5}), 0);
  BPTreeNodeArray_delete_at_index(array, 4);
  EXPECT_EQ(contents(array), items<Nodes>({1, 2, 3, 4}));
  // Taking off the last item changes only the size.
  EXPECT_EQ(array->items[4], Nodes::item(5));
  BPTreeNodeArray_delete_at_index(array, 0);
  EXPECT_EQ(contents(array), items<Nodes>({2, 3, 4}));
  BPTreeNodeArray_delete_at_index(array, 1);
  EXPECT_EQ(contents(array), items<Nodes>({2, 4}));
  BPTreeNodeArray_delete_at_index(array, 0);
  BPTreeNodeArray_delete_at_index(array, 0);
  EXPECT_EQ(array->size, 0);
  BPTreeNodeArray_destroy(&array);
}

TEST(BPTreeNodeArray, DestroyLeavesTheNodesAliveAndUnchanged) {
  BPTreeNode *held[3];
  BPTreeNodeArray *array = BPTreeNodeArray_init(3);
  for (int i = 0; i < 3; ++i) {
    held[i] = bptree_init(2);
    bptree_insert(held[i], static_cast<uint64_t>(i),
                  100 + static_cast<uint64_t>(i));
    BPTreeNodeArray_append(array, held[i]);
  }
  BPTreeNodeArray_destroy(&array);
  EXPECT_EQ(array, nullptr);
  // The sanitizer flags any of these reads, and the destroys below, if the
  // array released a node.
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(held[i]->keys_length, 1);
    uint64_t data = 0;
    EXPECT_TRUE(bptree_search(held[i], static_cast<uint64_t>(i), &data));
    EXPECT_EQ(data, 100 + static_cast<uint64_t>(i));
    bptree_destroy(&held[i]);
  }
}

}  // namespace
