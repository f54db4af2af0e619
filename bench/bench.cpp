// The index against std::map and absl::btree_map, uint64_t -> uint64_t, on
// the same keys in the same binary.
//
// Benchmarks are named "<workload>/<structure>/<N>"; bench/report.py relies on
// that. Every benchmark reports ops_per_iteration, the operations (or entries
// walked) that one iteration performs, so ns/op is the iteration's time
// divided by it.
//
// Workloads, each on N distinct keys; "random order" is a fixed shuffle:
//   insert_random     N keys, in random order, into an empty structure
//   insert_ascending  the same keys in ascending order
//   search_hit        every stored key once, in another random order
//   search_hit_chain  the hits again, each key depending on the previous
//                     lookup's result: the latency of a lookup, where
//                     search_hit gives the throughput of independent ones
//   search_batch      the hits in one batch: bptree_search_batch (the
//                     facade's find_batch); the peers, having none, look
//                     each up in turn, as search_hit does
//   search_miss       N keys that are not stored
//   delete_random     every key of a structure built by random insertion, in
//                     another random order, until it is empty
//   delete_mix        a structure of N keys, alternating the deletion of a
//                     stored key and the insertion of a new one: a round
//                     replaces all N keys with N others (2N operations)
//   walk_full         the whole structure in key order, per entry
//   walk_range        N / 100 walks of 100 entries (fewer at the end), each
//                     from the first key >= a random key, per entry
//   bulk_load         the N pairs in ascending order, built in one call
//                     (bptree_bulk_load; absl's range constructor; std::map
//                     inserting at the end hint)
// Structures: index_K is the tree of order K through bptree.h's calls (its
// walks by BPTreeCursor_next_span), facade_K the same tree through BPTreeMap
// (the insertions, searches and walks).
// The searches, walks and deletions run on a structure built by random
// insertion. Every workload checks what it finds (counts, keys, data values)
// and a wrong result fails the run with a non-zero exit.
//
// Heap bytes per key: this binary interposes malloc, calloc, realloc, free
// and the aligned allocators, and while a count is open adds the size of
// every heap block handed out and subtracts it for every block released: the
// block's usable size (malloc_usable_size) plus the allocator's 8-byte block
// header, i.e. the chunk size, rounding included. std::map and abseil reach
// malloc through operator new, the index calls it directly, so all are counted
// alike. The count is taken on one extra, untimed run before the timed
// iterations, from before the structure's own object is allocated; with no
// count open the interposer costs a predictable branch per call. The
// insertions and the bulk load report the heap they leave in use; delete_mix
// reports it after one round and after a second.
//
// Extra flags, read before Google Benchmark's own:
//   --large            add N = 10^7, for the index at kRecommendedOrder and
//                      the two peers only, which bounds the run's length
//   --sizes=A,B,...    use exactly these N, for every structure (without
//                      it: 10^3, 10^4, 10^5, 10^6 and 2 x 10^6)
#include <benchmark/benchmark.h>
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>
#include <malloc.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "workloads.h"

namespace {

using namespace workloads;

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

void heap_count_open() {
  heap_counted = 0;
  heap_counting = true;
}

// Returns the bytes counted so far per key; the count stays open, so
// nothing but the structure may allocate until it is closed (not even a
// benchmark counter).
double heap_per_key(size_t n) {
  return static_cast<double>(heap_counted) / static_cast<double>(n);
}

// Set when a workload finds a wrong count, key or value; the run then fails.
bool run_failed = false;

void fail(benchmark::State &state, const char *what) {
  state.SkipWithError(what);
  run_failed = true;
}

void report_ops(benchmark::State &state, size_t ops) {
  state.counters["ops_per_iteration"] = static_cast<double>(ops);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ops));
}

// Times the N insertions of each iteration by hand, so that the structure's
// destruction is never timed.
template <typename Structure>
void bench_insert(benchmark::State &state, const KeySet *keys, bool ascending) {
  const std::vector<uint64_t> &order =
      ascending ? keys->ascending : keys->random;
  const size_t n = order.size();
  heap_count_open();
  auto *counted = new Structure;
  bool right = insert_all(counted, order) == n;
  const double heap = heap_per_key(n);
  heap_counting = false;
  state.counters["heap_bytes_per_key"] = heap;
  right = right && holds_exactly(*counted, n, keys->key_sum);
  delete counted;
  for (auto _ : state) {
    auto *structure = new Structure;
    const auto start = std::chrono::steady_clock::now();
    const size_t inserted = insert_all(structure, order);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    delete structure;
    right = right && inserted == n;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  if (!right) fail(state, "wrong entries after insertion");
  report_ops(state, n);
}

enum class Lookups { kHits, kHitChain, kBatch, kMisses };

template <typename Structure>
void bench_search(benchmark::State &state, const KeySet *keys,
                  Lookups lookups) {
  const bool hits = lookups != Lookups::kMisses;
  const std::vector<uint64_t> &probes = hits ? keys->lookup : keys->absent;
  Structure structure;
  insert_all(&structure, keys->random);
  BatchAnswers answers(lookups == Lookups::kBatch ? probes.size() : 0);
  size_t found = 0;
  uint64_t checksum = 0;
  for (auto _ : state) {
    switch (lookups) {
      case Lookups::kHitChain:
        found += find_chain(structure, probes, &checksum);
        break;
      case Lookups::kBatch:
        found += find_batch_all(structure, probes, &answers, &checksum);
        break;
      default:
        found += find_all(structure, probes, &checksum);
    }
    benchmark::DoNotOptimize(checksum);
  }
  const size_t expected = hits ? probes.size() : 0;
  if (found != expected * static_cast<size_t>(state.iterations())) {
    fail(state, "wrong number of hits");
  }
  report_ops(state, probes.size());
}

// Deletes every key, timed by hand; the build before each iteration is not.
template <typename Structure>
void bench_delete_all(benchmark::State &state, const KeySet *keys) {
  const size_t n = keys->lookup.size();
  bool right = true;
  for (auto _ : state) {
    auto *structure = new Structure;
    insert_all(structure, keys->random);
    const auto start = std::chrono::steady_clock::now();
    const size_t deleted = erase_all(structure, keys->lookup);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    right = right && deleted == n && holds_exactly(*structure, 0, 0) &&
            !structure->erase(keys->lookup[0]);
    delete structure;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  if (!right) fail(state, "wrong number of deletions");
  report_ops(state, n);
}

// The steady mix. Rounds alternate between the two key sets: from the random
// keys to the absent ones and back, each deleted in an order other than the
// one it was inserted in, so every iteration starts from N stored keys.
template <typename Structure>
void bench_delete_mix(benchmark::State &state, const KeySet *keys) {
  const size_t n = keys->random.size();
  const uint64_t absent_sum = sum_of(keys->absent);
  heap_count_open();
  auto *counted = new Structure;
  insert_all(counted, keys->random);
  size_t wrong = mix_round(counted, keys->lookup, keys->absent);
  const double heap_round1 = heap_per_key(n);
  wrong += holds_exactly(*counted, n, absent_sum) ? 0U : 1U;
  wrong += mix_round(counted, keys->absent_shuffled, keys->random);
  const double heap_round2 = heap_per_key(n);
  heap_counting = false;
  state.counters["heap_bytes_per_key"] = heap_round1;
  state.counters["heap_bytes_per_key_round2"] = heap_round2;
  wrong += holds_exactly(*counted, n, keys->key_sum) ? 0U : 1U;
  delete counted;

  Structure structure;
  insert_all(&structure, keys->random);
  bool holds_random = true;
  for (auto _ : state) {
    wrong += holds_random
                 ? mix_round(&structure, keys->lookup, keys->absent)
                 : mix_round(&structure, keys->absent_shuffled, keys->random);
    holds_random = !holds_random;
  }
  const uint64_t final_sum = holds_random ? keys->key_sum : absent_sum;
  wrong += holds_exactly(structure, n, final_sum) ? 0U : 1U;
  if (wrong != 0) fail(state, "wrong result in the delete mix");
  report_ops(state, 2 * n);
}

template <typename Structure>
void bench_walk_full(benchmark::State &state, const KeySet *keys) {
  const size_t n = keys->random.size();
  Structure structure;
  insert_all(&structure, keys->random);
  bool right = true;
  for (auto _ : state) {
    WalkTally tally;
    structure.walk(0, std::numeric_limits<size_t>::max(), &tally);
    benchmark::DoNotOptimize(tally);
    right = right && tally.entries == n && tally.key_sum == keys->key_sum &&
            tally.wrong_data == 0;
  }
  if (!right) fail(state, "wrong entries in the full walk");
  report_ops(state, n);
}

template <typename Structure>
void bench_walk_range(benchmark::State &state, const KeySet *keys) {
  Structure structure;
  insert_all(&structure, keys->random);
  bool right = true;
  for (auto _ : state) {
    const size_t wrong = walk_ranges(structure, keys->ranges);
    benchmark::DoNotOptimize(wrong);
    right = right && wrong == 0;
  }
  if (!right) fail(state, "wrong entries in a range walk");
  report_ops(state, keys->range_entries);
}

// Times each construction from the sorted pairs by hand, so that the
// structure's destruction is never timed.
template <typename Structure>
void bench_bulk_load(benchmark::State &state, const KeySet *keys) {
  const size_t n = keys->ascending.size();
  heap_count_open();
  auto *counted = new Structure(*keys);
  const double heap = heap_per_key(n);
  heap_counting = false;
  state.counters["heap_bytes_per_key"] = heap;
  bool right = holds_exactly(*counted, n, keys->key_sum);
  delete counted;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto *structure = new Structure(*keys);
    const auto stop = std::chrono::steady_clock::now();
    benchmark::ClobberMemory();
    uint64_t data = 0;
    right = right && structure->find(keys->ascending[n / 2], &data) &&
            data == data_for(keys->ascending[n / 2]);
    delete structure;
    state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
  }
  if (!right) fail(state, "wrong entries after the bulk load");
  report_ops(state, n);
}

// The workloads of the first round, registered for every structure.
template <typename Structure>
void register_basic(const std::string &suffix, const KeySet &keys) {
  benchmark::RegisterBenchmark(("insert_random" + suffix).c_str(),
                               bench_insert<Structure>, &keys, false)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("insert_ascending" + suffix).c_str(),
                               bench_insert<Structure>, &keys, true)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("search_hit" + suffix).c_str(),
                               bench_search<Structure>, &keys, Lookups::kHits)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("search_hit_chain" + suffix).c_str(),
                               bench_search<Structure>, &keys,
                               Lookups::kHitChain)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("search_batch" + suffix).c_str(),
                               bench_search<Structure>, &keys, Lookups::kBatch)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("search_miss" + suffix).c_str(),
                               bench_search<Structure>, &keys, Lookups::kMisses)
      ->Unit(benchmark::kMillisecond);
}

// The walks, for every ordered structure and the facade.
template <typename Structure>
void register_walks(const std::string &suffix, const KeySet &keys) {
  benchmark::RegisterBenchmark(("walk_full" + suffix).c_str(),
                               bench_walk_full<Structure>, &keys)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("walk_range" + suffix).c_str(),
                               bench_walk_range<Structure>, &keys)
      ->Unit(benchmark::kMillisecond);
}

// The ordered-map workloads: deletion, walks and bulk load.
template <typename Structure>
void register_ordered(const std::string &suffix, const KeySet &keys) {
  benchmark::RegisterBenchmark(("delete_random" + suffix).c_str(),
                               bench_delete_all<Structure>, &keys)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(("delete_mix" + suffix).c_str(),
                               bench_delete_mix<Structure>, &keys)
      ->Unit(benchmark::kMillisecond);
  register_walks<Structure>(suffix, keys);
  benchmark::RegisterBenchmark(("bulk_load" + suffix).c_str(),
                               bench_bulk_load<Structure>, &keys)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
}

// Registers the basic workloads, and the ordered-map ones when ordered is
// set (else the walks alone when walks is), for every N.
template <typename Structure>
void register_structure(const std::string &name,
                        const std::vector<size_t> &sizes, bool ordered,
                        bool walks = false) {
  for (size_t n : sizes) {
    const KeySet &keys = keys_for(n);
    const std::string suffix = "/" + name + "/" + std::to_string(n);
    register_basic<Structure>(suffix, keys);
    if (ordered) {
      register_ordered<Structure>(suffix, keys);
    } else if (walks) {
      register_walks<Structure>(suffix, keys);
    }
  }
}

// The sizes to run: every structure at sizes, the index at the recommended
// order and the peers also at large_sizes.
struct Sizes {
  std::vector<size_t> sizes;
  std::vector<size_t> large_sizes;
};

// Removes this harness's own flags from argv; returns the sizes to run.
Sizes take_size_flags(int *argc, char **argv) {
  std::vector<size_t> sizes = {1000, 10000, 100000, 1000000, 2000000};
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
  Sizes result{sizes, {}};
  if (large && !explicit_sizes) result.large_sizes.push_back(10000000);
  return result;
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
  const Sizes all = take_size_flags(&argc, argv);
  const std::vector<size_t> &sizes = all.sizes;
  // Orders below 16 lose every search and insertion to the extra levels;
  // the ordered-map workloads are measured from 16 up.
  register_structure<Index<2>>("index_2", sizes, false);
  register_structure<Index<4>>("index_4", sizes, false);
  register_structure<Index<8>>("index_8", sizes, false);
  register_structure<Index<16>>("index_16", sizes, true);
  register_structure<Index<32>>("index_32", sizes, true);
  register_structure<Index<64>>("index_64", sizes, true);
  register_structure<Index<128>>("index_128", sizes, true);
  // The facade at the recommended order (BPTreeMap's default) and at 128,
  // for the insertions and searches, and at the recommended order for the
  // walks through its iterators: its cost over Index shows there.
  register_structure<Facade<kRecommendedOrder>>(
      "facade_" + std::to_string(kRecommendedOrder), sizes, false, true);
  register_structure<Facade<128>>("facade_128", sizes, false);
  register_structure<StdMap>("std_map", sizes, true);
  register_structure<AbslBtree>("absl_btree", sizes, true);
  // N = 10^7: the goals' structures alone (std::map's insertions at that N
  // take seconds an iteration).
  register_structure<Index<kRecommendedOrder>>(
      "index_" + std::to_string(kRecommendedOrder), all.large_sizes, true);
  register_structure<StdMap>("std_map", all.large_sizes, true);
  register_structure<AbslBtree>("absl_btree", all.large_sizes, true);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Every figure names the node-search path it ran on (DIRINDEX_SEARCH
  // forces one), in the report's context and its JSON.
  if (const char *report = sorted_array_search_path_report()) {
    std::fprintf(stderr, "directory_bench: %s\n", report);
  }
  benchmark::AddCustomContext(
      "search_path", sorted_array_search_path_name(sorted_array_search_path()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return run_failed ? 1 : 0;
}
