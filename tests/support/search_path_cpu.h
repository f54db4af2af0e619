// What the tests know about the node-search paths without asking the
// library: which ones this CPU runs, read from the CPU directly, so that a
// library that misreads it (and skips a path that should run, or takes one
// that faults) is caught.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_SEARCH_PATH_CPU_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_SEARCH_PATH_CPU_H_

#include <directory_index/sorted_array.h>

inline constexpr SortedArraySearchPath kEverySearchPath[] = {
    kSortedArraySearchPortable, kSortedArraySearchAvx2,
    kSortedArraySearchAvx512};

// True iff this CPU (and its operating system, which must save the vector
// registers) runs path; AVX2 and AVX-512F each come with POPCNT.
inline bool cpu_runs_search_path(SortedArraySearchPath path) {
#if defined(__x86_64__)
  __builtin_cpu_init();
  switch (path) {
    case kSortedArraySearchAvx2:
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case kSortedArraySearchAvx512:
      return __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("popcnt");
    default:
      return true;
  }
#else
  return path == kSortedArraySearchPortable;
#endif
}

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_SEARCH_PATH_CPU_H_
