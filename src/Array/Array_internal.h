// What the two containers of the Array module share: one lifecycle, a record
// and storage for a fixed number of items. Private to the module.
#ifndef DIRECTORY_INDEX_ARRAY_INTERNAL_H_
#define DIRECTORY_INDEX_ARRAY_INTERNAL_H_

#include <cstdlib>
#include <type_traits>

#include "checked_alloc.h"

namespace directory_index::array_internal {

// One lifecycle for both containers: a record and storage for capacity items.
template <typename Container>
Container *container_init(int capacity, const char *record_what,
                          const char *items_what) {
  using Item = std::remove_pointer_t<decltype(Container::items)>;
  auto *array =
      static_cast<Container *>(checked_malloc(sizeof(Container), record_what));
  array->items = checked_allocate_array<Item>(capacity, items_what);
  array->size = 0;
  return array;
}

template <typename Container>
void container_destroy(Container **array) {
  std::free((*array)->items);
  std::free(*array);
  *array = nullptr;
}

}  // namespace directory_index::array_internal

// The module's short name inside the library, which its files use; no
// symbol bears it.
namespace array_internal = directory_index::array_internal;

#endif  // DIRECTORY_INDEX_ARRAY_INTERNAL_H_
