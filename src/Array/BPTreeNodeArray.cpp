// BPTreeNodeArray: a fixed-capacity array of node pointers, which it never
// owns.
#include <directory_index/Array.h>
#include <directory_index/sorted_array.h>

#include "Array_internal.h"

using namespace array_internal;

BPTreeNodeArray *BPTreeNodeArray_init(int capacity) {
  return container_init<BPTreeNodeArray>(
      capacity, "BPTreeNodeArray_init: record", "BPTreeNodeArray_init: items");
}

// The nodes still listed stay allocated: only the pointer storage and the record go, and *array
// becomes null.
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

// Removes the pointer from its slot without freeing the node, so a caller that still needs the
// node must take its pointer first.
void BPTreeNodeArray_delete_at_index(BPTreeNodeArray *array, int index) {
  array_delete_at_index_BPTreeNode(&array->size, array->items, index);
}
