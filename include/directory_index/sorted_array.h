// sorted_array: primitives over plain arrays whose element count lives outside
// the array, in an int owned by the array's holder (the length counter).
//
// Two element types are served: uint64_t values, ordered ascending under
// unsigned comparison where a function says "sorted", and BPTreeNode pointers,
// kept in whatever order the caller chooses. Functions that change the count
// take the counter by address and update it; functions that only read take it
// by value.
//
// Nothing here allocates or frees, and little is checked: only the deletion
// index, by an assertion in builds without NDEBUG. The caller keeps the
// limits, for every function below:
//   REQUIRES: array points to the array's storage: length readable elements,
//             and room for capacity where a function writes; a length
//             counter taken by address is not null. The array is never kept.
//   REQUIRES: an insert or append has a free slot (length < capacity).
//   REQUIRES: 0 <= insertion_index <= length; 0 <= deletion_index < length.
//   REQUIRES: the searching functions are given an ascending array; on an
//             unsorted one their results stay in range but mean nothing.
//
// Every search is one three-way bisection that stops at the first probe equal
// to the value: among equal elements the result is the first one probed, which
// need not be the leftmost ([5, 5, 5] yields 1 for 5).
#ifndef SORTED_ARRAY_H_
#define SORTED_ARRAY_H_

#include <cstdint>
#include <cstdio>

struct BPTreeNode;

// Returns the index of an element equal to value if the bisection probes one,
// else the number of elements smaller than value (0 ... array_length).
int lower_bound(int array_length, uint64_t *array, uint64_t value);

// Returns the index of an element equal to value, or -1 if there is none.
int sorted_array_find_index(int array_length, uint64_t *array, uint64_t value);

// Returns true iff an element equals value. Unless index is null, stores the
// element's index there, or -1 when there is none.
bool sorted_array_search(int array_length, uint64_t *array, uint64_t value,
                         int *index);

// Inserts value at lower_bound's index, moving later elements up by one.
// Returns that index. A value already present is inserted once more.
int sorted_array_insert(int *array_length, uint64_t *array, uint64_t value);

// Removes the element equal to value that the bisection hits, moving later
// elements down by one. A value that is not present changes nothing.
void sorted_array_delete(int *array_length, uint64_t *array, uint64_t value);

// Inserts value at insertion_index, moving the elements from there up by one.
void array_insert_at_index(int *array_length, uint64_t *array,
                           int insertion_index, uint64_t value);

// Stores value at index *array_length and counts it.
void array_append(int *array_length, uint64_t *array, uint64_t value);

// Removes the element at deletion_index, moving later elements down by one.
void array_delete_at_index(int *array_length, uint64_t *array,
                           int deletion_index);

// Writes the array line to standard output: "[", the elements as signed 64-bit
// decimals separated by ", ", then "]\n". An element of 2^63 or more therefore
// prints negative (2^64 - 1 prints as -1).
void array_print(int array_length, uint64_t *array);

// array_print's line, written to out instead of standard output.
// REQUIRES: out is open for writing.
void array_fprint(FILE *out, int array_length, uint64_t *array);

// The node-pointer variants of array_insert_at_index and array_append.
void array_insert_at_index_BPTreeNode(int *array_length, BPTreeNode **array,
                                      int insertion_index, BPTreeNode *value);
void array_append_BPTreeNode(int *array_length, BPTreeNode **array,
                             BPTreeNode *value);

// The node-pointer variant of array_delete_at_index.
void array_delete_at_index_BPTreeNode(int *array_length, BPTreeNode **array,
                                      int deletion_index);

#endif  // SORTED_ARRAY_H_
