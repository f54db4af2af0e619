#include "sorted_array.h"

#include <cassert>
#include <cinttypes>
#include <cstdio>

namespace {

// The one bisection behind every search. Returns true with *index at the
// first probed element equal to value, or false with *index at the number of
// elements smaller than value.
bool bisect(int array_length, const uint64_t *array, uint64_t value,
            int *index) {
  int low = 0;
  int high = array_length - 1;
  while (low <= high) {
    // (low + high) / 2 without its overflow: 0 <= low <= high < 2^31, so the
    // unsigned sum fits.
    const int m = static_cast<int>(
        (static_cast<unsigned>(low) + static_cast<unsigned>(high)) / 2);
    if (array[m] < value) {
      low = m + 1;
    } else if (array[m] > value) {
      high = m - 1;
    } else {
      *index = m;
      return true;
    }
  }
  *index = low;
  return false;
}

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

}  // namespace

int lower_bound(int array_length, uint64_t *array, uint64_t value) {
  int index;
  bisect(array_length, array, value, &index);
  return index;
}

int sorted_array_find_index(int array_length, uint64_t *array, uint64_t value) {
  int index;
  return bisect(array_length, array, value, &index) ? index : -1;
}

bool sorted_array_search(int array_length, uint64_t *array, uint64_t value,
                         int *index) {
  const int found = sorted_array_find_index(array_length, array, value);
  if (index != nullptr) *index = found;
  return found >= 0;
}

int sorted_array_insert(int *array_length, uint64_t *array, uint64_t value) {
  const int insertion_index = lower_bound(*array_length, array, value);
  insert_at(array_length, array, insertion_index, value);
  return insertion_index;
}

void sorted_array_delete(int *array_length, uint64_t *array, uint64_t value) {
  const int index = sorted_array_find_index(*array_length, array, value);
  if (index < 0) return;  // Absent: the array stays as it was.
  delete_at(array_length, array, index);
}

void array_insert_at_index(int *array_length, uint64_t *array,
                           int insertion_index, uint64_t value) {
  insert_at(array_length, array, insertion_index, value);
}

void array_append(int *array_length, uint64_t *array, uint64_t value) {
  append(array_length, array, value);
}

void array_delete_at_index(int *array_length, uint64_t *array,
                           int deletion_index) {
  delete_at(array_length, array, deletion_index);
}

void array_print(int array_length, uint64_t *array) {
  std::fputs("[", stdout);
  for (int i = 0; i < array_length; ++i) {
    // Signed on purpose: values of 2^63 and more print negative.
    std::printf(i == 0 ? "%" PRId64 : ", %" PRId64,
                static_cast<int64_t>(array[i]));
  }
  std::fputs("]\n", stdout);
}

void array_insert_at_index_BPTreeNode(int *array_length, BPTreeNode **array,
                                      int insertion_index, BPTreeNode *value) {
  insert_at(array_length, array, insertion_index, value);
}

void array_append_BPTreeNode(int *array_length, BPTreeNode **array,
                             BPTreeNode *value) {
  append(array_length, array, value);
}

void array_delete_at_index_BPTreeNode(int *array_length, BPTreeNode **array,
                                      int deletion_index) {
  delete_at(array_length, array, deletion_index);
}
