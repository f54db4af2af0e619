/*
 * Creates, frees and edits two heap containers, one of uint64_t values and one of node pointers,
 * by forwarding to shared array primitives. Both kinds go through one pair of templates for
 * allocation and release. Each edit hands the primitive the item storage and the address of the
 * size, so the count can change together with the items. The capacity serves only the allocation
 * and reaches no later call, so callers must keep within it themselves.
 */
#include "Array.h"

#include <cstdlib>
#include <type_traits>

#include "checked_alloc.h"
#include "sorted_array.h"

namespace {

// One lifecycle for both containers: a record and storage for capacity items.
template <typename Container>
Container *container_init(int capacity, const char *record_what,
                          const char *items_what) {
  using Item = std::remove_pointer_t<decltype(Container::items)>;
  // The record is raw memory with no constructor run, so both fields must be set here before the
  // array is used.
  auto *array =
      static_cast<Container *>(checked_malloc(sizeof(Container), record_what));
  array->items = checked_allocate_array<Item>(capacity, items_what);
  array->size = 0;
  return array;
}

template <typename Container>
void container_destroy(Container **array) {
  // The items pointer is read from the record, so the storage has to go before the record does.
  std::free((*array)->items);
  std::free(*array);
  *array = nullptr;
}

int _IntegerArray_find_index(IntegerArray *array, uint64_t item) {
  return sorted_array_find_index(array->size, array->items, item);
}

}  // namespace

IntegerArray *IntegerArray_init(int capacity) {
  return container_init<IntegerArray>(capacity, "IntegerArray_init: record",
                                      "IntegerArray_init: items");
}

void IntegerArray_destroy(IntegerArray **array) { container_destroy(array); }

int IntegerArray_insert_sorted(IntegerArray *array, uint64_t item) {
  return sorted_array_insert(&array->size, array->items, item);
}

void IntegerArray_insert_at_index(IntegerArray *array, int index,
                                  uint64_t item) {
  array_insert_at_index(&array->size, array->items, index, item);
}

// The item's value plays no part in where it lands, so a caller that searches later must append in
// ascending order.
void IntegerArray_append(IntegerArray *array, uint64_t item) {
  array_append(&array->size, array->items, item);
}

// A miss writes *index too, as -1, so the caller's earlier value does not survive the call.
bool IntegerArray_binary_search(IntegerArray *array, uint64_t item,
                                int *index) {
  *index = _IntegerArray_find_index(array, item);
  return *index != -1;
}

int _lower_bound(IntegerArray *array, uint64_t item) {
  return lower_bound(array->size, array->items, item);
}

void IntegerArray_print(IntegerArray *array) {
  array_print(array->size, array->items);
}

BPTreeNodeArray *BPTreeNodeArray_init(int capacity) {
  return container_init<BPTreeNodeArray>(
      capacity, "BPTreeNodeArray_init: record", "BPTreeNodeArray_init: items");
}

void BPTreeNodeArray_destroy(BPTreeNodeArray **array) {
  container_destroy(array);
}

void BPTreeNodeArray_insert_at_index(BPTreeNodeArray *array, int index,
                                     BPTreeNode *item) {
  array_insert_at_index_BPTreeNode(&array->size, array->items, index, item);
}

void BPTreeNodeArray_append(BPTreeNodeArray *array, BPTreeNode *item) {
  array_append_BPTreeNode(&array->size, array->items, item);
}

void BPTreeNodeArray_delete_at_index(BPTreeNodeArray *array, int index) {
  array_delete_at_index_BPTreeNode(&array->size, array->items, index);
}
