/*
 * Ends the process when memory cannot be had, after one line on standard error, so callers use the
 * returned block without a null check.
 */
#include "checked_alloc.h"

#include <cstdio>
#include <cstdlib>

namespace directory_index {

void *checked_malloc(size_t bytes, const char *what) {
  const size_t asked = bytes == 0 ? 1 : bytes;
  void *block = std::malloc(asked);
  if (block != nullptr) return block;
  std::fprintf(stderr, "%s: out of memory allocating %zu bytes\n", what, asked);
  std::abort();
}

void checked_allocation_too_large(int64_t count, size_t element_bytes,
                                  const char *what) {
  // The cast matches %lld wherever int64_t is a plain long.
  std::fprintf(stderr,
               "%s: out of memory allocating %lld elements of %zu bytes\n",
               what, static_cast<long long>(count), element_bytes);
  std::abort();
}

}  // namespace directory_index
