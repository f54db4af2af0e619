// The branch-free search of an ascending array, one kernel per instruction
// set, and the choice among them, made once per process.
//
// For n > kWindow elements every kernel first compares value with the last
// element: a value above them all (an append, as every step of an ascending
// insertion is) returns n at once. That one branch is predicted both ways a
// workload leans: a random value passes the last of n keys about once in n
// times. (In short arrays it would not be, and there the count is cheap.)
// Otherwise it narrows, then counts:
//   1. half = kWindow * 2^t, the largest such value below n (so n <= 2 half).
//      One probe of array[n - half] leaves the answer in the window
//      [base, base + half]: every element before base is < value, and
//      array[base + half], where it exists, is >= value.
//   2. Halving steps down to half == kWindow, each one load, one compare and
//      a masked add; the step count depends on n alone, so in a tree, where
//      nodes of one level hold k ... 2k keys, the loop's exit is predicted.
//      Each step prefetches both places its successor may probe.
//   3. The kWindow elements array[base ... base + kWindow) are counted
//      against value at once; base plus that count is the answer. The window
//      lies inside the array: base + kWindow <= n.
// For n <= kWindow only step 3 runs, on the n elements, reading none beyond.
// The steps of 2 wait for each other's loads, those of 3 do not: a wide
// window leaves few dependent probes per node (two at most at order 64),
// which is what a tree too large for the caches pays for.
#include <directory_index/sorted_array.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// Four 64-byte lines of keys: eight AVX2 compares or four AVX-512 ones.
constexpr int kWindow = 32;

// A kernel's narrowing and counting have to be compiled inside the function
// that carries the kernel's target attribute, or GCC cannot inline the SIMD
// counts into them.
#define SORTED_ARRAY_ALWAYS_INLINE __attribute__((always_inline)) inline

SORTED_ARRAY_ALWAYS_INLINE int floor_log2(unsigned x) {
  return 31 - __builtin_clz(x);
}

// Steps 1 and 2, for n > kWindow: returns base, with the answer in
// [base, base + kWindow] and base + kWindow <= n.
SORTED_ARRAY_ALWAYS_INLINE int narrow(int n, const uint64_t *array,
                                      uint64_t value) {
  int half = kWindow << floor_log2(static_cast<unsigned>((n - 1) / kWindow));
  const int first = n - half;  // 0 < first <= half
  if (half > kWindow) {
    __builtin_prefetch(array + half / 2);
    __builtin_prefetch(array + first + half / 2);
  }
  // -(a < b) is all ones or zero: the compiler emits a compare and a masked
  // add, never a branch on the keys.
  int base = first & -static_cast<int>(array[first] < value);
  while (half > kWindow) {
    half >>= 1;
    if (half > kWindow) {
      __builtin_prefetch(array + base + half / 2);
      __builtin_prefetch(array + base + half + half / 2);
    }
    base += half & -static_cast<int>(array[base + half] < value);
  }
  return base;
}

// The whole search over a Count policy: Count::window(p, value) counts the
// kWindow elements at p that are < value, Count::prefix(n, p, value) the
// first n <= kWindow of them, reading no further.
template <typename Count>
SORTED_ARRAY_ALWAYS_INLINE int search(int n, const uint64_t *array,
                                      uint64_t value) {
  if (n <= kWindow) return Count::prefix(n, array, value);
  if (array[n - 1] < value) return n;
  const int base = narrow(n, array, value);
  return base + Count::window(array + base, value);
}

// ---- Portable: constant-length loops, which compile to compares and adds
// with carry (or the baseline's SSE2), never to a branch on the keys.
struct CountPortable {
  static SORTED_ARRAY_ALWAYS_INLINE int window(const uint64_t *p,
                                               uint64_t value) {
    int count = 0;
    for (int i = 0; i < kWindow; ++i) count += p[i] < value ? 1 : 0;
    return count;
  }
  static SORTED_ARRAY_ALWAYS_INLINE int prefix(int n, const uint64_t *p,
                                               uint64_t value) {
    int count = 0;
    for (int i = 0; i < n; ++i) count += p[i] < value ? 1 : 0;
    return count;
  }
};

int search_portable(int n, const uint64_t *array, uint64_t value) {
  return search<CountPortable>(n, array, value);
}

#if defined(__x86_64__)
// POPCNT is named with each set: without it __builtin_popcount is a library
// call. Every CPU with AVX2 or AVX-512F has it; the choice checks anyway.
#define SORTED_ARRAY_AVX2 __attribute__((target("avx2,popcnt")))
#define SORTED_ARRAY_AVX512 __attribute__((target("avx512f,popcnt")))

// ---- AVX2: its 64-bit compare is signed only; flipping the top bit of both
// sides turns the unsigned order into the signed one.
struct CountAvx2 {
  static SORTED_ARRAY_AVX2 inline __m256i flipped(uint64_t value) {
    return _mm256_set1_epi64x(
        static_cast<long long>(value ^ (uint64_t{1} << 63)));
  }
  // Bit i set iff element i of the four at p is < value (flipped).
  static SORTED_ARRAY_AVX2 inline unsigned below(const uint64_t *p,
                                                 __m256i value_flipped) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    const __m256i less =
        _mm256_cmpgt_epi64(value_flipped, _mm256_xor_si256(v, flipped(0)));
    return static_cast<unsigned>(_mm256_movemask_pd(_mm256_castsi256_pd(less)));
  }
  static SORTED_ARRAY_AVX2 inline int window(const uint64_t *p,
                                             uint64_t value) {
    const __m256i f = flipped(value);
    unsigned bits = 0;
    for (int j = 0; j < kWindow / 4; ++j) bits |= below(p + 4 * j, f) << 4 * j;
    return __builtin_popcount(bits);
  }
  // The whole vectors while more than four elements remain, then the last
  // one to four by vpmaskmovq, which reads no masked-out lane: an array of
  // four or fewer, as every node of order 2 is, takes the masked count alone,
  // with no branch on its length.
  static SORTED_ARRAY_AVX2 inline int prefix(int n, const uint64_t *p,
                                             uint64_t value) {
    const __m256i f = flipped(value);
    int count = 0;
    int i = 0;
    for (; n - i > 4; i += 4) count += __builtin_popcount(below(p + i, f));
    const __m256i valid = _mm256_cmpgt_epi64(_mm256_set1_epi64x(n - i),
                                             _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256i v = _mm256_maskload_epi64(
        reinterpret_cast<const long long *>(p + i), valid);
    const __m256i less = _mm256_and_si256(
        valid, _mm256_cmpgt_epi64(f, _mm256_xor_si256(v, flipped(0))));
    return count + __builtin_popcount(static_cast<unsigned>(
                       _mm256_movemask_pd(_mm256_castsi256_pd(less))));
  }
};

SORTED_ARRAY_AVX2 int search_avx2(int n, const uint64_t *array,
                                  uint64_t value) {
  return search<CountAvx2>(n, array, value);
}

// ---- AVX-512F: an unsigned compare into a mask, and masked loads that read
// no lane past n.
struct CountAvx512 {
  static SORTED_ARRAY_AVX512 inline int window(const uint64_t *p,
                                               uint64_t value) {
    const __m512i k = _mm512_set1_epi64(static_cast<long long>(value));
    unsigned bits = 0;
    for (int j = 0; j < kWindow / 8; ++j) {
      bits |= static_cast<unsigned>(
                  _mm512_cmplt_epu64_mask(_mm512_loadu_si512(p + 8 * j), k))
              << 8 * j;
    }
    return __builtin_popcount(bits);
  }
  static SORTED_ARRAY_AVX512 inline int prefix(int n, const uint64_t *p,
                                               uint64_t value) {
    const __m512i k = _mm512_set1_epi64(static_cast<long long>(value));
    // As AVX2's: whole vectors while more than eight remain, then one
    // masked vector, so that an array of eight or fewer takes no branch.
    int count = 0;
    int i = 0;
    for (; n - i > 8; i += 8) {
      count += __builtin_popcount(
          _mm512_cmplt_epu64_mask(_mm512_loadu_si512(p + i), k));
    }
    const auto valid = static_cast<__mmask8>((1U << (n - i)) - 1);
    const __m512i v = _mm512_maskz_loadu_epi64(valid, p + i);
    return count +
           __builtin_popcount(_mm512_mask_cmplt_epu64_mask(valid, v, k));
  }
};

SORTED_ARRAY_AVX512 int search_avx512(int n, const uint64_t *array,
                                      uint64_t value) {
  return search<CountAvx512>(n, array, value);
}
#endif

// ---- The choice.

using Kernel = int (*)(int, const uint64_t *, uint64_t);

// The paths in the order a CPU that runs several prefers them, fastest first.
// Measured on a CPU with all three, each path forced in turn and timed
// against absl::btree_map in the same process: at order 64, the recommended
// one, AVX-512 took 0.78 to 0.86 of AVX2's time in hits at 10^5 and 10^6 and
// in misses and random insertion at 10^6, and as long in misses and insertion
// at 10^5. At order 2 AVX2 led in misses (0.74 to 0.80 of AVX-512's time) and
// the two were within a tenth in hits and insertion; one choice serves every
// tree of a process, and it follows the recommended order.
constexpr SortedArraySearchPath kFastestFirst[] = {
    kSortedArraySearchAvx512, kSortedArraySearchAvx2,
    kSortedArraySearchPortable};

constexpr SortedArraySearchPath kPaths[] = {kSortedArraySearchPortable,
                                            kSortedArraySearchAvx2,
                                            kSortedArraySearchAvx512};

Kernel kernel_of(SortedArraySearchPath path) {
  switch (path) {
#if defined(__x86_64__)
    case kSortedArraySearchAvx512:
      return search_avx512;
    case kSortedArraySearchAvx2:
      return search_avx2;
#endif
    default:
      return search_portable;
  }
}

SortedArraySearchPath fastest_supported() {
  for (SortedArraySearchPath path : kFastestFirst) {
    if (sorted_array_search_path_supported(path)) return path;
  }
  return kSortedArraySearchPortable;
}

// What DIRINDEX_SEARCH chose: the path, and the report for the caller, empty
// when the variable took effect or was absent. The library writes nothing
// itself; the programs print the report.
struct EnvironmentChoice {
  SortedArraySearchPath path;
  char report[160];
};

EnvironmentChoice read_environment() {
  EnvironmentChoice choice = {fastest_supported(), ""};
  const char *name = std::getenv("DIRINDEX_SEARCH");
  if (name == nullptr || *name == '\0') return choice;
  for (SortedArraySearchPath path : kPaths) {
    if (std::strcmp(name, sorted_array_search_path_name(path)) != 0) continue;
    if (sorted_array_search_path_supported(path)) {
      choice.path = path;
    } else {
      std::snprintf(choice.report, sizeof choice.report,
                    "DIRINDEX_SEARCH=%s: this CPU cannot run it; searching "
                    "with %s",
                    name, sorted_array_search_path_name(choice.path));
    }
    return choice;
  }
  // The name is the caller's, of any length: the report keeps its start.
  std::snprintf(choice.report, sizeof choice.report,
                "DIRINDEX_SEARCH=%.40s: not a search path (portable, avx2, "
                "avx512); searching with %s",
                name, sorted_array_search_path_name(choice.path));
  return choice;
}

// The environment is read once per process, by the first call that needs it;
// a local static's initialisation is thread-safe, so two threads that search
// first at once read it once between them.
const EnvironmentChoice &environment_choice() {
  static const EnvironmentChoice choice = read_environment();
  return choice;
}

int choose_then_search(int n, const uint64_t *array, uint64_t value);

// The path in use (-1 until chosen) and its kernel, which starts as the one
// that chooses. Relaxed atomics: two threads that choose at once choose the
// same, and one that still sees the chooser chooses once more, harmlessly.
std::atomic<int> active_path{-1};
std::atomic<Kernel> active_kernel{choose_then_search};

void activate(SortedArraySearchPath path) {
  active_path.store(static_cast<int>(path), std::memory_order_relaxed);
  active_kernel.store(kernel_of(path), std::memory_order_relaxed);
}

SortedArraySearchPath choose() {
  const int chosen = active_path.load(std::memory_order_relaxed);
  if (chosen >= 0) return static_cast<SortedArraySearchPath>(chosen);
  const SortedArraySearchPath path = environment_choice().path;
  activate(path);
  return path;
}

int choose_then_search(int n, const uint64_t *array, uint64_t value) {
  return kernel_of(choose())(n, array, value);
}

}  // namespace

int sorted_array_lower_bound_distinct(int array_length, const uint64_t *array,
                                      uint64_t value) {
  return active_kernel.load(std::memory_order_relaxed)(array_length, array,
                                                       value);
}

SortedArraySearchPath sorted_array_search_path() { return choose(); }

const char *sorted_array_search_path_report() {
  const char *report = environment_choice().report;
  return *report == '\0' ? nullptr : report;
}

bool sorted_array_search_path_supported(SortedArraySearchPath path) {
  switch (path) {
    case kSortedArraySearchPortable:
      return true;
#if defined(__x86_64__)
    // __builtin_cpu_supports also requires the operating system to save the
    // YMM and ZMM state, so a supported kernel never faults. cpu_init makes
    // it usable before the library's constructors have run.
    case kSortedArraySearchAvx2:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
    case kSortedArraySearchAvx512:
      __builtin_cpu_init();
      return __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("popcnt");
#endif
    default:
      return false;
  }
}

bool sorted_array_use_search_path(SortedArraySearchPath path) {
  if (!sorted_array_search_path_supported(path)) return false;
  activate(path);
  return true;
}

const char *sorted_array_search_path_name(SortedArraySearchPath path) {
  switch (path) {
    case kSortedArraySearchAvx2:
      return "avx2";
    case kSortedArraySearchAvx512:
      return "avx512";
    default:
      return "portable";
  }
}
