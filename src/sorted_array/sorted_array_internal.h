// What the files of the sorted_array module share: the bisection behind every
// search, and the shifting moves, one template for both element types so that
// the uint64_t and BPTreeNode * variants cannot drift apart. Private to the
// module.
#ifndef DIRECTORY_INDEX_SORTED_ARRAY_INTERNAL_H_
#define DIRECTORY_INDEX_SORTED_ARRAY_INTERNAL_H_

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace directory_index::sorted_array_internal {

// The one bisection behind every search. Returns true with *index at the
// first probed element equal to value, or false with *index at the number of
// elements smaller than value.
bool bisect(int array_length, const uint64_t *array, uint64_t value,
            int *index);

// Shifts elements [insertion_index, length) up by one and stores value in the
// slot freed. One memmove of the tail: both element types are trivially
// copyable, and the library's move copies a word at a time or wider, where
// an element loop that runs from the top down is not vectorised.
template <typename T>
void insert_at(int *array_length, T *array, int insertion_index, T value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memmove(
      array + insertion_index + 1, array + insertion_index,
      static_cast<size_t>(*array_length - insertion_index) * sizeof(T));
  array[insertion_index] = value;
  ++*array_length;
}

template <typename T>
void append(int *array_length, T *array, T value) {
  array[*array_length] = value;
  ++*array_length;
}

// Shifts elements (deletion_index, length) down by one, over the deleted one.
template <typename T>
void delete_at(int *array_length, T *array, int deletion_index) {
  static_assert(std::is_trivially_copyable_v<T>);
  // An index of length would remove the last element and look right.
  assert(0 <= deletion_index && deletion_index < *array_length);
  std::memmove(
      array + deletion_index, array + deletion_index + 1,
      static_cast<size_t>(*array_length - deletion_index - 1) * sizeof(T));
  --*array_length;
}

}  // namespace directory_index::sorted_array_internal

// The module's short name inside the library, which its files use; no
// symbol bears it.
namespace sorted_array_internal = directory_index::sorted_array_internal;

#endif  // DIRECTORY_INDEX_SORTED_ARRAY_INTERNAL_H_
