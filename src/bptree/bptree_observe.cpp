// Observing: the process's one observer and the call that tells it of an
// event. The operations call notify only behind observed(), so that nothing
// here runs when no one listens.
#include <directory_index/bptree.h>

#include "bptree_internal.h"

namespace directory_index::bptree_internal {

BPTreeObserver observer = nullptr;
void *observer_context = nullptr;

void notify(BPTreeEvent event) { observer(&event, observer_context); }

void notify_descent(const BPTreeNode *root, const PathStep *path,
                    int path_length, const BPTreeNode *leaf, uint64_t key) {
  notify({.kind = kBPTreeDescend,
          .root = root,
          .node = leaf,
          .key = key,
          .path = path,
          .path_length = path_length});
}

void notify_leaf_change(BPTreeEventKind kind, const BPTreeNode *root,
                        const BPTreeNode *leaf, uint64_t key) {
  notify({.kind = kind, .root = root, .node = leaf, .key = key});
}

}  // namespace directory_index::bptree_internal

void bptree_set_observer(BPTreeObserver observer, void *context) {
  bptree_internal::observer = observer;
  bptree_internal::observer_context = context;
}

BPTreeObserver bptree_get_observer(void **context) {
  if (context != nullptr) *context = bptree_internal::observer_context;
  return bptree_internal::observer;
}
