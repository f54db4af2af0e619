// Observing: each thread's observer and the call that tells it of an event.
// The operations call notify only behind observed(), so that nothing here
// runs when no one listens.
#include <directory_index/bptree.h>

#include "bptree_internal.h"

namespace directory_index::bptree_internal {

__thread Observer thread_observer = {nullptr, nullptr};

void notify(Observer observer, BPTreeEvent event) noexcept {
  observer.call(&event, observer.context);
}

void notify_descent(Observer observer, const BPTreeNode *root,
                    const PathStep *path, int path_length,
                    const BPTreeNode *leaf, uint64_t key) noexcept {
  notify(observer, {.kind = kBPTreeDescend,
                    .root = root,
                    .node = leaf,
                    .key = key,
                    .path = path,
                    .path_length = path_length});
}

void notify_leaf_change(Observer observer, BPTreeEventKind kind,
                        const BPTreeNode *root, const BPTreeNode *leaf,
                        uint64_t key) noexcept {
  notify(observer, {.kind = kind, .root = root, .node = leaf, .key = key});
}

}  // namespace directory_index::bptree_internal

void bptree_set_observer(BPTreeObserver observer, void *context) {
  bptree_internal::thread_observer = {observer, context};
}

BPTreeObserver bptree_get_observer(void **context) {
  const bptree_internal::Observer observer = bptree_internal::thread_observer;
  if (context != nullptr) *context = observer.context;
  return observer.call;
}
