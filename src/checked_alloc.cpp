/*
 * Returns a malloc block or aborts; 0 bytes becomes 1, as malloc(0) may return null.
 */
#include "checked_alloc.h"

#include <cstdio>
#include <cstdlib>

void *checked_malloc(size_t bytes, const char *what) {
  void *block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block != nullptr) return block;
  std::fprintf(stderr, "%s: out of memory allocating %zu bytes\n", what, bytes);
  std::abort();
}
