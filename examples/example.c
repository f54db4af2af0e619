/* The C interface: a tree, a few entries, a search and an ordered walk. */
#include <directory_index/bptree.h>
#include <directory_index/version.h>
#include <inttypes.h>
#include <stdio.h>

int main(void) {
  BPTreeNode *index = bptree_init(kRecommendedOrder);
  uint64_t key;
  uint64_t value;
  BPTreeCursor *cursor;

  printf("directory-index %s\n", directory_index_version());
  for (key = 1; key <= 10; ++key) bptree_insert(index, key * 10, key * 100);
  if (bptree_search(index, 70, &value)) printf("70 -> %" PRIu64 "\n", value);

  /* Every entry from the first key >= 45 on, in ascending order. */
  cursor = BPTreeCursor_init(index, 45);
  while (BPTreeCursor_next(cursor, &key, &value)) {
    printf("%" PRIu64 " -> %" PRIu64 "\n", key, value);
  }
  BPTreeCursor_destroy(&cursor);
  bptree_destroy(&index);
  return 0;
}
