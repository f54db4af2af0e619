// Observing: the process's one observer and the call that tells it of an
// event. The operations call notify only behind observed(), so that nothing
// here runs when no one listens.
#include <directory_index/bptree.h>

#include "bptree_internal.h"

namespace bptree_internal {

BPTreeObserver observer = nullptr;
void *observer_context = nullptr;

void notify(BPTreeEvent event) { observer(&event, observer_context); }

}  // namespace bptree_internal

void bptree_set_observer(BPTreeObserver observer, void *context) {
  bptree_internal::observer = observer;
  bptree_internal::observer_context = context;
}

BPTreeObserver bptree_get_observer(void **context) {
  if (context != nullptr) *context = bptree_internal::observer_context;
  return bptree_internal::observer;
}
