// A program with names of its own that the library also uses inside: its
// allocation wrapper and its kin, with the very signatures the library's
// have. They must neither collide at the link (static or shared) nor be
// called by the library, which keeps its own. Exits with 0 iff the index
// works and the program's wrapper ran exactly as often as the program
// called it.
#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
int own_calls = 0;
}  // namespace

void *checked_malloc(size_t bytes, const char *what) {
  ++own_calls;
  (void)what;
  return std::malloc(bytes == 0 ? 1 : bytes);
}

[[noreturn]] void checked_allocation_too_large(int64_t count, size_t bytes,
                                               const char *what) {
  std::fprintf(stderr, "%s: %lld of %zu\n", what, static_cast<long long>(count),
               bytes);
  std::abort();
}

int main() {
  void *mine = checked_malloc(16, "the program's own block");
  BPTreeNode *index = bptree_init(2);
  for (uint64_t key = 0; key < 1000; ++key) bptree_insert(index, key, key);
  uint64_t value = 0;
  const bool found = bptree_search(index, 777, &value) && value == 777;
  bptree_destroy(&index);
  std::free(mine);
  const bool apart = own_calls == 1;
  std::printf("clash: the index %s, the program's checked_malloc %s\n",
              found ? "works" : "FAILED",
              apart ? "is its own" : "was called by the library");
  return found && apart ? 0 : 1;
}
