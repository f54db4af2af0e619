// IntegerArray: a fixed-capacity array of uint64_t kept by the sorted-array
// primitives.
#include <directory_index/Array.h>
#include <directory_index/sorted_array.h>

#include <cstdio>

#include "Array_internal.h"

using namespace array_internal;

namespace {

// An absent item comes back as -1, which can never be a real position; IntegerArray_binary_search
// tests for exactly that.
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

// The caller picks the position and the value is not compared with its neighbours, so a wrong
// index breaks the ascending order that the searches depend on.
void IntegerArray_insert_at_index(IntegerArray *array, int index,
                                  uint64_t item) {
  array_insert_at_index(&array->size, array->items, index, item);
}

void IntegerArray_append(IntegerArray *array, uint64_t item) {
  array_append(&array->size, array->items, item);
}

// Reads *index back as the result, so index must not be null even when only the yes or no matters.
bool IntegerArray_binary_search(IntegerArray *array, uint64_t item,
                                int *index) {
  *index = _IntegerArray_find_index(array, item);
  return *index != -1;
}

int _lower_bound(IntegerArray *array, uint64_t item) {
  return lower_bound(array->size, array->items, item);
}

// Shares IntegerArray_fprint, so the text is the same whichever stream receives it.
void IntegerArray_print(IntegerArray *array) {
  IntegerArray_fprint(stdout, array);
}

void IntegerArray_fprint(FILE *out, IntegerArray *array) {
  array_fprint(out, array->size, array->items);
}
