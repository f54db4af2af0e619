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
// Every search but sorted_array_lower_bound_distinct is one three-way
// bisection that stops at the first probe equal to the value: among equal
// elements the result is the first one probed, which need not be the leftmost
// ([5, 5, 5] yields 1 for 5). sorted_array_lower_bound_distinct, the search
// of a tree's nodes, counts instead, without a branch on the values, on one of
// several paths chosen once per process (SortedArraySearchPath below).
#ifndef DIRECTORY_INDEX_SORTED_ARRAY_H_
#define DIRECTORY_INDEX_SORTED_ARRAY_H_

// C11 as well as C++17, with C linkage, as bptree.h is.
#include <directory_index/export.h>
#include <stdint.h>
#include <stdio.h>

DIRECTORY_INDEX_BEGIN_DECLARATIONS

typedef struct BPTreeNode BPTreeNode;

// Returns the index of an element equal to value if the bisection probes one,
// else the number of elements smaller than value (0 ... array_length).
DIRECTORY_INDEX_API int lower_bound(int array_length, uint64_t *array,
                                    uint64_t value);

// Returns the index of an element equal to value, or -1 if there is none.
DIRECTORY_INDEX_API int sorted_array_find_index(int array_length,
                                                uint64_t *array,
                                                uint64_t value);

// Returns true iff an element equals value. Unless index is null, stores the
// element's index there, or -1 when there is none.
DIRECTORY_INDEX_API bool sorted_array_search(int array_length, uint64_t *array,
                                             uint64_t value, int *index);

// Returns the number of elements smaller than value (0 ... array_length), which
// on a strictly ascending array, as every node of a tree holds, is exactly
// lower_bound's index. Beyond one test of the last element of an array longer
// than 32 (a value above them all, as an ascending insertion brings, returns
// at once) the search has no branch that depends on the values: a fixed
// number of probes, chosen by array_length alone, narrows it to 32 adjacent
// elements, and those are counted at once (SIMD compares where the CPU has
// them), so that a node's search costs no misprediction beyond its loop's
// exit. On an ascending array with equal elements the result is the leftmost
// of them, which need not be lower_bound's. Reads nothing outside the array,
// masked vector loads included.
// REQUIRES: 0 <= array_length <= 2^30; array ascending; array may be null
//           when array_length is 0.
DIRECTORY_INDEX_API int sorted_array_lower_bound_distinct(int array_length,
                                                          const uint64_t *array,
                                                          uint64_t value);

// The ways sorted_array_lower_bound_distinct can run. The AVX paths exist in
// x86-64 builds only (the rest of the build is for the baseline x86-64, and
// these functions carry their own target attributes); portable, plain C++
// with no data-dependent branch, exists everywhere.
typedef enum SortedArraySearchPath {
  kSortedArraySearchPortable = 0,
  kSortedArraySearchAvx2 = 1,
  kSortedArraySearchAvx512 = 2,
} SortedArraySearchPath;

// The path every call takes. Chosen once, at the first call of this or of
// sorted_array_lower_bound_distinct: the one that the environment variable
// DIRINDEX_SEARCH names (portable, avx2 or avx512) when it is set and this
// CPU runs it, else the fastest this CPU runs. A name that is unknown or that
// this CPU cannot run leaves the fastest path in use, and
// sorted_array_search_path_report says so; the library itself writes nothing.
DIRECTORY_INDEX_API SortedArraySearchPath sorted_array_search_path(void);

// Returns null when DIRINDEX_SEARCH is absent or empty, or named a path that
// took effect; else one line, without its newline, naming the variable's
// value, why it did not take effect and the path taken instead, such as
// "DIRINDEX_SEARCH=avx: not a search path (portable, avx2, avx512); searching
// with avx2". A program prints it where it reports its own trouble. Reads the
// environment at its first call, if no search or sorted_array_search_path
// has read it yet, and describes that first reading ever after, whatever
// sorted_array_use_search_path does later. The text is the library's, valid
// for the life of the process.
DIRECTORY_INDEX_API const char *sorted_array_search_path_report(void);

// Returns true iff this build and this CPU can run path (AVX-512F or AVX2,
// each with POPCNT, enabled by the operating system).
DIRECTORY_INDEX_API bool sorted_array_search_path_supported(
    SortedArraySearchPath path);

// Makes every later search take path and returns true; returns false and
// changes nothing when path is not supported. For tests and benchmarks; not
// to be called while another thread searches.
DIRECTORY_INDEX_API bool sorted_array_use_search_path(
    SortedArraySearchPath path);

// "portable", "avx2" or "avx512": the name DIRINDEX_SEARCH takes.
DIRECTORY_INDEX_API const char *sorted_array_search_path_name(
    SortedArraySearchPath path);

// Inserts value at lower_bound's index, moving later elements up by one.
// Returns that index. A value already present is inserted once more.
DIRECTORY_INDEX_API int sorted_array_insert(int *array_length, uint64_t *array,
                                            uint64_t value);

// Removes the element equal to value that the bisection hits, moving later
// elements down by one. A value that is not present changes nothing.
DIRECTORY_INDEX_API void sorted_array_delete(int *array_length, uint64_t *array,
                                             uint64_t value);

// Inserts value at insertion_index, moving the elements from there up by one.
DIRECTORY_INDEX_API void array_insert_at_index(int *array_length,
                                               uint64_t *array,
                                               int insertion_index,
                                               uint64_t value);

// Stores value at index *array_length and counts it.
DIRECTORY_INDEX_API void array_append(int *array_length, uint64_t *array,
                                      uint64_t value);

// Removes the element at deletion_index, moving later elements down by one.
DIRECTORY_INDEX_API void array_delete_at_index(int *array_length,
                                               uint64_t *array,
                                               int deletion_index);

// Writes the array line to standard output: "[", the elements as signed 64-bit
// decimals separated by ", ", then "]\n". An element of 2^63 or more therefore
// prints negative (2^64 - 1 prints as -1).
DIRECTORY_INDEX_API void array_print(int array_length, uint64_t *array);

// array_print's line, written to out instead of standard output.
// REQUIRES: out is open for writing.
DIRECTORY_INDEX_API void array_fprint(FILE *out, int array_length,
                                      uint64_t *array);

// The node-pointer variants of array_insert_at_index and array_append.
DIRECTORY_INDEX_API void array_insert_at_index_BPTreeNode(int *array_length,
                                                          BPTreeNode **array,
                                                          int insertion_index,
                                                          BPTreeNode *value);
DIRECTORY_INDEX_API void array_append_BPTreeNode(int *array_length,
                                                 BPTreeNode **array,
                                                 BPTreeNode *value);

// The node-pointer variant of array_delete_at_index.
DIRECTORY_INDEX_API void array_delete_at_index_BPTreeNode(int *array_length,
                                                          BPTreeNode **array,
                                                          int deletion_index);

DIRECTORY_INDEX_END_DECLARATIONS

#endif  // DIRECTORY_INDEX_SORTED_ARRAY_H_
