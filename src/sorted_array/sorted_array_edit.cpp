// Changes: the ordered insert and delete, and the shifting insert, append and
// delete by index for both element types.
#include <directory_index/sorted_array.h>

#include "sorted_array_internal.h"

using namespace sorted_array_internal;

// Keeps ascending unsigned order, provided the array is already sorted and has room for one more
// element. Duplicates are kept: inserting 5 into {5, 5, 5} probes index 1 first, so the new 5 goes
// there and 1 is returned.
int sorted_array_insert(int *array_length, uint64_t *array, uint64_t value) {
  const int insertion_index = lower_bound(*array_length, array, value);
  insert_at(array_length, array, insertion_index, value);
  return insertion_index;
}

// Removes one element per call, the equal one the bisection probes first: from {10, 20, 20, 30},
// deleting 20 takes index 1 and leaves the other 20.
void sorted_array_delete(int *array_length, uint64_t *array, uint64_t value) {
  const int index = sorted_array_find_index(*array_length, array, value);
  if (index < 0) return;  // Absent: the array stays as it was.
  delete_at(array_length, array, index);
}

// Order is not checked. An insertion_index equal to the length moves nothing and appends.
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

void array_insert_at_index_BPTreeNode(int *array_length, BPTreeNode **array,
                                      int insertion_index, BPTreeNode *value) {
  insert_at(array_length, array, insertion_index, value);
}

void array_append_BPTreeNode(int *array_length, BPTreeNode **array,
                             BPTreeNode *value) {
  append(array_length, array, value);
}

// Moves only pointers; the node whose pointer is removed is not freed.
void array_delete_at_index_BPTreeNode(int *array_length, BPTreeNode **array,
                                      int deletion_index) {
  delete_at(array_length, array, deletion_index);
}
