// Array: fixed-capacity containers whose item count lives in their own record.
//
// The storage is allocated once by _init, with room for the capacity given
// there, and never grows, shrinks or moves. The capacity is not stored, so
// nothing can check it: the caller keeps the limits, for every function below:
//   REQUIRES: an array argument is live: returned by its type's _init and not
//             yet destroyed. _destroy takes the holder's pointer by address
//             (not null), and an array is destroyed once.
//   REQUIRES: an insert or append has a free slot (size < capacity).
//   REQUIRES: 0 <= index <= size for an insert, 0 <= index < size for a delete.
//   REQUIRES: IntegerArray_insert_sorted, IntegerArray_binary_search and
//             _lower_bound are given items in ascending (unsigned) order.
//
// The algorithms are those of sorted_array, run on the record's items and size.
#ifndef DIRECTORY_INDEX_ARRAY_H_
#define DIRECTORY_INDEX_ARRAY_H_

// C11 as well as C++17, with C linkage, as bptree.h is.
#include <directory_index/export.h>
#include <stdint.h>
#include <stdio.h>

DIRECTORY_INDEX_BEGIN_DECLARATIONS

typedef struct BPTreeNode BPTreeNode;
typedef struct IntegerArray IntegerArray;
typedef struct BPTreeNodeArray BPTreeNodeArray;

// Owns its item storage.
struct IntegerArray {
  uint64_t *items;  // room for the capacity given to IntegerArray_init
  int size;         // items in use: items[0 .. size - 1]
};

// Owns its pointer storage, never the nodes it points to.
struct BPTreeNodeArray {
  BPTreeNode **items;  // room for the capacity given to BPTreeNodeArray_init
  int size;            // items in use: items[0 .. size - 1]
};

// Returns a new, empty array with room for capacity items, owned by the
// caller. REQUIRES: capacity >= 0.
DIRECTORY_INDEX_API IntegerArray *IntegerArray_init(int capacity);
// Frees the storage and the record, and sets *array to null.
DIRECTORY_INDEX_API void IntegerArray_destroy(IntegerArray **array);

// Inserts item at _lower_bound's index, keeping ascending order; returns it.
DIRECTORY_INDEX_API int IntegerArray_insert_sorted(IntegerArray *array,
                                                   uint64_t item);
// Inserts item at index, moving the items from there up by one.
DIRECTORY_INDEX_API void IntegerArray_insert_at_index(IntegerArray *array,
                                                      int index, uint64_t item);
DIRECTORY_INDEX_API void IntegerArray_append(IntegerArray *array,
                                             uint64_t item);

// Returns true iff an item equals item; stores its index, or -1, in *index.
// REQUIRES: index is not null (it is written on every call).
DIRECTORY_INDEX_API bool IntegerArray_binary_search(IntegerArray *array,
                                                    uint64_t item, int *index);
// Returns the index of an item equal to item if the bisection probes one,
// else the number of items smaller than item.
DIRECTORY_INDEX_API int _lower_bound(IntegerArray *array, uint64_t item);

// Writes the items as the array line: "[1, 2, 3]\n", signed decimals.
DIRECTORY_INDEX_API void IntegerArray_print(IntegerArray *array);
// IntegerArray_print's line, written to out. REQUIRES: out is open for writing.
DIRECTORY_INDEX_API void IntegerArray_fprint(FILE *out, IntegerArray *array);

// Returns a new, empty array with room for capacity node pointers, owned by
// the caller. REQUIRES: capacity >= 0.
DIRECTORY_INDEX_API BPTreeNodeArray *BPTreeNodeArray_init(int capacity);
// Frees the storage and the record (never a node), and sets *array to null.
DIRECTORY_INDEX_API void BPTreeNodeArray_destroy(BPTreeNodeArray **array);

DIRECTORY_INDEX_API void BPTreeNodeArray_insert_at_index(BPTreeNodeArray *array,
                                                         int index,
                                                         BPTreeNode *item);
DIRECTORY_INDEX_API void BPTreeNodeArray_append(BPTreeNodeArray *array,
                                                BPTreeNode *item);
// Removes the item at index, moving later items down by one.
DIRECTORY_INDEX_API void BPTreeNodeArray_delete_at_index(BPTreeNodeArray *array,
                                                         int index);

DIRECTORY_INDEX_END_DECLARATIONS

#endif  // DIRECTORY_INDEX_ARRAY_H_
