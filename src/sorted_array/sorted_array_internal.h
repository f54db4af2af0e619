// What the files of the sorted_array module share: the bisection behind every
// search, and the shifting moves, one template for both element types so that
// the uint64_t and BPTreeNode * variants cannot drift apart. Private to the
// module.
#ifndef SORTED_ARRAY_INTERNAL_H_
#define SORTED_ARRAY_INTERNAL_H_

#include <cassert>
#include <cstdint>

namespace sorted_array_internal {

// The one bisection behind every search. Returns true with *index at the
// first probed element equal to value, or false with *index at the number of
// elements smaller than value.
bool bisect(int array_length, const uint64_t *array, uint64_t value,
            int *index);

// Shifts elements [insertion_index, length) up by one, highest first, so that
// no element is overwritten before it has moved.
template <typename T>
void insert_at(int *array_length, T *array, int insertion_index, T value) {
  for (int i = *array_length - 1; i >= insertion_index; --i) {
    array[i + 1] = array[i];
  }
  array[insertion_index] = value;
  ++*array_length;
}

template <typename T>
void append(int *array_length, T *array, T value) {
  array[*array_length] = value;
  ++*array_length;
}

// Shifts elements (deletion_index, length) down by one, lowest first.
template <typename T>
void delete_at(int *array_length, T *array, int deletion_index) {
  // An index of length would remove the last element and look right.
  assert(0 <= deletion_index && deletion_index < *array_length);
  for (int i = deletion_index; i < *array_length - 1; ++i) {
    array[i] = array[i + 1];
  }
  --*array_length;
}

}  // namespace sorted_array_internal

#endif  // SORTED_ARRAY_INTERNAL_H_
