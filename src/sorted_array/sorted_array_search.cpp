// Searches: lower_bound and the exact-match lookups, all one bisection.
#include <directory_index/sorted_array.h>

#include "sorted_array_internal.h"

namespace directory_index::sorted_array_internal {

bool bisect(int array_length, const uint64_t *array, uint64_t value,
            int *index) {
  int low = 0;
  // Length 0 gives -1, so the loop is skipped and array is not read.
  int high = array_length - 1;
  // In an ascending array, elements below low are smaller than value and those above high are
  // larger.
  while (low <= high) {
    // (low + high) / 2 without its overflow: 0 <= low <= high < 2^31, so the
    // unsigned sum fits.
    const int m = static_cast<int>(
        (static_cast<unsigned>(low) + static_cast<unsigned>(high)) / 2);
    if (array[m] < value) {
      low = m + 1;
    } else if (array[m] > value) {
      high = m - 1;
    } else {
      *index = m;
      return true;
    }
  }
  *index = low;
  // For 25 in {10, 20, 30}, low rises to 2, then high drops to 1, leaving index 2.
  return false;
}

}  // namespace directory_index::sorted_array_internal

using namespace sorted_array_internal;

// With duplicates this need not be the leftmost match: 5 in {5, 5, 5} gives 1.
int lower_bound(int array_length, uint64_t *array, uint64_t value) {
  int index;
  bisect(array_length, array, value, &index);
  return index;
}

int sorted_array_find_index(int array_length, uint64_t *array, uint64_t value) {
  int index;
  return bisect(array_length, array, value, &index) ? index : -1;
}

bool sorted_array_search(int array_length, uint64_t *array, uint64_t value,
                         int *index) {
  const int found = sorted_array_find_index(array_length, array, value);
  // A miss stores -1 here; a null index skips the store.
  if (index != nullptr) *index = found;
  return found >= 0;
}
