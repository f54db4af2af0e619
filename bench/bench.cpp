// The index against std::map and absl::btree_map, uint64_t -> uint64_t, on
// the same keys in the same binary.
//
// Benchmarks are named "<workload>/<structure>/<N>"; bench/report.py relies on
// that. Every iteration performs N operations, so ns/op is the iteration's
// time divided by N (items_per_second is its inverse).
//
// Workloads:
//   insert_random     N distinct keys, in random order, into an empty structure
//   insert_ascending  the same keys in ascending order
//   search_hit        every stored key once, in a random order
//   search_miss       N keys that are not stored
// The search workloads run on a structure built by random insertion.
//
// Heap bytes per key: this binary interposes malloc, calloc, realloc, free
// and the aligned allocators, and while a count is open adds the size of
// every heap block handed out and subtracts it for every block released: the
// block's usable size (malloc_usable_size) plus the allocator's 8-byte block
// header, i.e. the chunk size, rounding included. std::map and abseil reach
// malloc through operator new, the index calls it directly, so all are counted
// alike. The count is taken on one extra, untimed build of N random (or
// ascending) insertions before the timed iterations; with no count open the
// interposer costs a predictable branch per call.
//
// Extra flags, read before Google Benchmark's own:
//   --large            add N = 10^7
//   --sizes=A,B,...    use exactly these N
#include <absl/container/btree_map.h>
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bptree.h"

namespace {

// SplitMix64: a bijection of its counter, so the first 2N outputs are distinct.
class SplitMix64 {
 public:
  explicit SplitMix64(uint64_t seed) : state_(seed) {}
  uint64_t operator()() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

 private:
  uint64_t state_;
};

constexpr uint64_t kSeed = 20240601;

struct KeySet {
  std::vector<uint64_t> random;     // N distinct keys, random order
  std::vector<uint64_t> ascending;  // the same keys, sorted
  std::vector<uint64_t> lookup;     // the same keys, another random order
  std::vector<uint64_t> absent;     // N keys none of which is stored
};

// Key sets are built once per N and shared by every structure.
const KeySet &keys_for(size_t n) {
  static std::map<size_t, KeySet> cache;
  auto found = cache.find(n);
  if (found != cache.end()) return found->second;
  KeySet &set = cache[n];
  SplitMix64 generator(kSeed);
  set.random.resize(n);
  set.absent.resize(n);
  for (size_t i = 0; i < n; ++i) set.random[i] = generator();
  for (size_t i = 0; i < n; ++i) set.absent[i] = generator();
  set.ascending = set.random;
  std::sort(set.ascending.begin(), set.ascending.end());
  set.lookup = set.random;
  SplitMix64 shuffler(kSeed + 1);
  for (size_t i = n; i > 1; --i) {  // Fisher-Yates
    std::swap(set.lookup[i - 1], set.lookup[shuffler() % i]);
  }
  return set;
}

// Bytes in heap blocks handed out while counting, minus those released.
bool heap_counting = false;
size_t heap_counted = 0;

void count_block(void *block) {
  if (heap_counting && block != nullptr) {
    heap_counted += malloc_usable_size(block) + sizeof(size_t);
  }
}

void uncount_block(void *block) {
  if (heap_counting && block != nullptr) {
    heap_counted -= malloc_usable_size(block) + sizeof(size_t);
  }
}

// One adapter per structure: create, insert, find, and release on destruction.
template <int kOrder>
class Index {
 public:
  Index() : root_(bptree_init(kOrder)) {}
  ~Index() { bptree_destroy(&root_); }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;
  void insert(uint64_t key, uint64_t data) { bptree_insert(root_, key, data); }
  bool find(uint64_t key, uint64_t *data) const {
    return bptree_search(root_, key, data);
  }

 private:
  BPTreeNode *root_;
};

template <typename Map>
class MapAdapter {
 public:
  void insert(uint64_t key, uint64_t data) { map_.insert_or_assign(key, data); }
  bool find(uint64_t key, uint64_t *data) const {
    auto found = map_.find(key);
    if (found == map_.end()) return false;
    *data = found->second;
    return true;
  }

 private:
  Map map_;
};

using StdMap = MapAdapter<std::map<uint64_t, uint64_t>>;
using AbslBtree = MapAdapter<absl::btree_map<uint64_t, uint64_t>>;

// The data value stored under a key: cheap, and checkable on a hit.
uint64_t data_for(uint64_t key) { return ~key; }

// Set when a search finds a number of keys other than it should; the run then
// fails.
bool search_failed = false;

// The heap that N insertions in the given order leave in use, per key.
template <typename Structure>
double heap_bytes_per_key(const std::vector<uint64_t> &order) {
  auto *structure = new Structure;
  heap_counted = 0;
  heap_counting = true;
  for (uint64_t key : order) structure->insert(key, data_for(key));
  heap_counting = false;
  const size_t bytes = heap_counted;
  delete structure;
  return static_cast<double>(bytes) / static_cast<double>(order.size());
}

// Times the N insertions of each iteration by hand, so that the structure's
// destruction is never timed.
template <typename Structure>
void bench_insert(benchmark::State &state, const std::vector<uint64_t> *order) {
  const size_t n = order->size();
  const double heap_per_key = heap_bytes_per_key<Structure>(*order);
  for (auto _ : state) {
    auto *structure = new Structure;
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t key : *order) structure->insert(key, data_for(key));
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    delete structure;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  state.counters["heap_bytes_per_key"] = heap_per_key;
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(n));
}

template <typename Structure>
void bench_search(benchmark::State &state, const KeySet *keys, bool hits) {
  const std::vector<uint64_t> &probes = hits ? keys->lookup : keys->absent;
  Structure structure;
  for (uint64_t key : keys->random) structure.insert(key, data_for(key));
  size_t found = 0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    for (uint64_t key : probes) {
      uint64_t data = 0;
      // A hit with a wrong value counts as a miss.
      if (structure.find(key, &data) && data == data_for(key)) {
        ++found;
        checksum += data;
      }
    }
    benchmark::DoNotOptimize(checksum);
  }
  const size_t expected = hits ? probes.size() : 0;
  if (found != expected * static_cast<size_t>(state.iterations())) {
    state.SkipWithError("wrong number of hits");
    search_failed = true;
  }
  state.SetItemsProcessed(state.iterations() *
                          static_cast<int64_t>(probes.size()));
}

template <typename Structure>
void register_structure(const std::string &name,
                        const std::vector<size_t> &sizes) {
  for (size_t n : sizes) {
    const KeySet &keys = keys_for(n);
    const std::string suffix = "/" + name + "/" + std::to_string(n);
    benchmark::RegisterBenchmark(("insert_random" + suffix).c_str(),
                                 bench_insert<Structure>, &keys.random)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("insert_ascending" + suffix).c_str(),
                                 bench_insert<Structure>, &keys.ascending)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("search_hit" + suffix).c_str(),
                                 bench_search<Structure>, &keys, true)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("search_miss" + suffix).c_str(),
                                 bench_search<Structure>, &keys, false)
        ->Unit(benchmark::kMillisecond);
  }
}

// Removes this harness's own flags from argv; returns the sizes to run.
std::vector<size_t> take_size_flags(int *argc, char **argv) {
  std::vector<size_t> sizes = {1000, 10000, 100000, 1000000};
  bool large = false;
  bool explicit_sizes = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--large") == 0) {
      large = true;
    } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      explicit_sizes = true;
      sizes.clear();
      std::string list = argv[i] + 8;
      for (size_t start = 0; start < list.size();) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        sizes.push_back(std::stoull(list.substr(start, comma - start)));
        start = comma + 1;
      }
    } else {
      argv[kept++] = argv[i];
    }
  }
  *argc = kept;
  if (large && !explicit_sizes) sizes.push_back(10000000);
  return sizes;
}

}  // namespace

// The interposed allocator: glibc's own entry points, counted.
extern "C" {
void *__libc_malloc(size_t size);
void *__libc_calloc(size_t count, size_t size);
void *__libc_realloc(void *block, size_t size);
void *__libc_memalign(size_t alignment, size_t size);
void __libc_free(void *block);

void *malloc(size_t size) noexcept {
  void *block = __libc_malloc(size);
  count_block(block);
  return block;
}

void *calloc(size_t count, size_t size) noexcept {
  void *block = __libc_calloc(count, size);
  count_block(block);
  return block;
}

void *realloc(void *block, size_t size) noexcept {
  uncount_block(block);
  void *moved = __libc_realloc(block, size);
  // A failed realloc keeps the old block.
  count_block(moved != nullptr || size == 0 ? moved : block);
  return moved;
}

void free(void *block) noexcept {
  uncount_block(block);
  __libc_free(block);
}

void *memalign(size_t alignment, size_t size) noexcept {
  void *block = __libc_memalign(alignment, size);
  count_block(block);
  return block;
}

void *aligned_alloc(size_t alignment, size_t size) noexcept {
  return memalign(alignment, size);
}

int posix_memalign(void **result, size_t alignment, size_t size) noexcept {
  void *block = memalign(alignment, size);
  if (block == nullptr) return ENOMEM;
  *result = block;
  return 0;
}
}

int main(int argc, char **argv) {
  const std::vector<size_t> sizes = take_size_flags(&argc, argv);
  register_structure<Index<2>>("index_2", sizes);
  register_structure<Index<4>>("index_4", sizes);
  register_structure<Index<8>>("index_8", sizes);
  register_structure<Index<16>>("index_16", sizes);
  register_structure<Index<32>>("index_32", sizes);
  register_structure<Index<64>>("index_64", sizes);
  register_structure<Index<128>>("index_128", sizes);
  register_structure<StdMap>("std_map", sizes);
  register_structure<AbslBtree>("absl_btree", sizes);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return search_failed ? 1 : 0;
}
