// The one way the core library asks for memory. No caller can undo a change
// half made, so a failed allocation is not a result to hand back: instead of
// a null pointer that the next line dereferences, one line naming the block
// and its size goes to standard error and the process aborts. Internal to the
// library; not part of any public header.
#ifndef DIRECTORY_INDEX_CHECKED_ALLOC_H_
#define DIRECTORY_INDEX_CHECKED_ALLOC_H_

#include <cstddef>
#include <cstdint>

// In the project's namespace, so that a program's own checked_malloc never
// meets this one at the link.
namespace directory_index {

// Returns a block of bytes from malloc, or reports
//   "<what>: out of memory allocating <bytes> bytes"
// and aborts. A request of 0 bytes asks for 1, so that a null result always
// means failure.
void *checked_malloc(size_t bytes, const char *what);

// Reports a request of count elements of element_bytes each, too large for
// a size_t (a 32-bit target's, or past 2^64 bytes), as a failed allocation,
// and aborts: the product must not wrap into a small block.
[[noreturn]] void checked_allocation_too_large(int64_t count,
                                               size_t element_bytes,
                                               const char *what);

// Room for count elements of T. REQUIRES: count >= 0.
template <typename T>
T *checked_allocate_array(int64_t count, const char *what) {
  if (static_cast<uint64_t>(count) > SIZE_MAX / sizeof(T)) {
    checked_allocation_too_large(count, sizeof(T), what);
  }
  return static_cast<T *>(
      checked_malloc(static_cast<size_t>(count) * sizeof(T), what));
}

}  // namespace directory_index

// The library's files call them by their short names.
using directory_index::checked_allocate_array;
using directory_index::checked_allocation_too_large;
using directory_index::checked_malloc;

#endif  // DIRECTORY_INDEX_CHECKED_ALLOC_H_
