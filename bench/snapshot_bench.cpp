// Snapshots against their limits: saving and loading N entries (a tree of
// order 64) beside writing and reading the same bytes with plain fwrite and
// fread, and beside rebuilding the tree by inserting the entries in random
// order, which is what a program without a snapshot does at a restart.
//
// Benchmarks, each at N = 10^6 and 10^7 (Arg):
//   write_snapshot   bptree_write of the tree to a file (into the page cache)
//   write_plain      fwrite of the snapshot's bytes to a file
//   save_snapshot    bptree_save: write_snapshot plus both fsyncs and the
//                    rename, so the disk's speed, not the format's
//   load_snapshot    bptree_load of a snapshot in the page cache, into a tree
//   read_plain       fread of the same file into a buffer: the ceiling
//   bulk_load        bptree_bulk_load of the entries from memory, the part
//                    of load_snapshot that is not the file's
//   rebuild_insert   bptree_insert of the N entries in random order into an
//                    empty tree
// Each reports the entries and the snapshot's bytes per iteration;
// bench/snapshot_report.py divides the wall-clock medians by them.
// The file lives in a scratch directory under TMPDIR (or /tmp), read once
// before timing so that it is cached. Run it on a core of its own:
//   taskset -c 11 build/release/bench/snapshot_bench
//     --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//     --benchmark_out=snapshot.json
//   bench/snapshot_report.py snapshot.json
// Each tree is freed before the next load, and whether glibc returns that
// memory to the kernel (so that the next load faults every page in again)
// follows its adaptive thresholds, that is, what ran before; load and
// bulk_load can move by a factor of 4 with it. docs/format.md gives the
// GLIBC_TUNABLES settings that pin the state warm or cold.
#include <benchmark/benchmark.h>
#include <directory_index/bptree.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kOrder = 64;

// Keys spread over the whole range, ascending, each with a value of its own.
struct Entries {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> data;
};

Entries entries_of(int64_t n) {
  Entries entries;
  std::mt19937_64 random(42);
  uint64_t key = 0;
  for (int64_t i = 0; i < n; ++i) {
    key += 1 + random() % 1000;
    entries.keys.push_back(key);
    entries.data.push_back(random());
  }
  return entries;
}

std::string scratch_directory() {
  static std::string path = [] {
    const char *base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr ? base : "/tmp") + "/snapshot_bench.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }();
  return path;
}

// The tree of n entries and its snapshot's path, made once per n.
struct Fixture {
  Entries entries;
  BPTreeNode *tree = nullptr;
  std::string path;
  std::vector<char> bytes;  // the snapshot's

  explicit Fixture(int64_t n) : entries(entries_of(n)) {
    tree =
        bptree_bulk_load(kOrder, entries.keys.data(), entries.data.data(), n);
    path = scratch_directory() + "/" + std::to_string(n) + ".snap";
    char message[512];
    if (!bptree_save(tree, path.c_str(), message, sizeof message)) {
      std::fprintf(stderr, "%s\n", message);
      std::abort();
    }
    FILE *file = std::fopen(path.c_str(), "rb");
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(file)));
    std::rewind(file);
    if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
      std::abort();
    std::fclose(file);
  }
  ~Fixture() {
    bptree_destroy(&tree);
    std::remove(path.c_str());
    // The last fixture to go takes the directory with it (named from the
    // path: the directory's own static may be gone by now).
    rmdir(path.substr(0, path.rfind('/')).c_str());
  }
};

// One fixture per N, kept for the whole run and destroyed at exit, which
// removes its snapshot.
Fixture &fixture(int64_t n) {
  static std::map<int64_t, std::unique_ptr<Fixture>> fixtures;
  std::unique_ptr<Fixture> &slot = fixtures[n];
  if (slot == nullptr) slot = std::make_unique<Fixture>(n);
  return *slot;
}

// The sizes that bench/snapshot_report.py turns into time per entry and MB/s
// over the wall-clock time (Google Benchmark's own rates divide by CPU time,
// which leaves out what the kernel's writeback and the page faults cost).
void report(benchmark::State &state, const Fixture &f) {
  state.counters["entries"] = static_cast<double>(f.entries.keys.size());
  state.counters["bytes"] = static_cast<double>(f.bytes.size());
}

void write_snapshot(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  const std::string out = f.path + ".out";
  char message[512];
  for (auto _ : state) {
    FILE *file = std::fopen(out.c_str(), "wb");
    if (!bptree_write(f.tree, file, message, sizeof message)) {
      state.SkipWithError(message);
    }
    std::fclose(file);
  }
  std::remove(out.c_str());
  report(state, f);
}

void write_plain(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  const std::string out = f.path + ".out";
  for (auto _ : state) {
    FILE *file = std::fopen(out.c_str(), "wb");
    if (std::fwrite(f.bytes.data(), 1, f.bytes.size(), file) !=
        f.bytes.size()) {
      state.SkipWithError("fwrite failed");
    }
    std::fclose(file);
  }
  std::remove(out.c_str());
  report(state, f);
}

void save_snapshot(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  const std::string out = f.path + ".saved";
  char message[512];
  for (auto _ : state) {
    if (!bptree_save(f.tree, out.c_str(), message, sizeof message)) {
      state.SkipWithError(message);
    }
  }
  std::remove(out.c_str());
  report(state, f);
}

void load_snapshot(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  char message[512];
  for (auto _ : state) {
    BPTreeNode *tree = bptree_load(f.path.c_str(), 0, message, sizeof message);
    if (tree == nullptr) {
      state.SkipWithError(message);
      break;
    }
    state.PauseTiming();
    bptree_destroy(&tree);
    state.ResumeTiming();
  }
  report(state, f);
}

void read_plain(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  // One buffer, touched before timing: the copy out of the page cache alone.
  std::vector<char> buffer(f.bytes.size());
  for (auto _ : state) {
    FILE *file = std::fopen(f.path.c_str(), "rb");
    if (std::fread(buffer.data(), 1, buffer.size(), file) != buffer.size()) {
      state.SkipWithError("fread failed");
    }
    std::fclose(file);
    benchmark::DoNotOptimize(buffer.data());
  }
  report(state, f);
}

// bptree_bulk_load of the entries from memory: what load_snapshot spends
// beyond it is the format's reading, decoding and checking.
void bulk_load(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  for (auto _ : state) {
    BPTreeNode *tree =
        bptree_bulk_load(kOrder, f.entries.keys.data(), f.entries.data.data(),
                         static_cast<int64_t>(f.entries.keys.size()));
    state.PauseTiming();
    bptree_destroy(&tree);
    state.ResumeTiming();
  }
  report(state, f);
}

void rebuild_insert(benchmark::State &state) {
  Fixture &f = fixture(state.range(0));
  std::vector<size_t> order(f.entries.keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));
  for (auto _ : state) {
    BPTreeNode *tree = bptree_init(kOrder);
    for (size_t i : order)
      bptree_insert(tree, f.entries.keys[i], f.entries.data[i]);
    state.PauseTiming();
    bptree_destroy(&tree);
    state.ResumeTiming();
  }
  report(state, f);
}

}  // namespace

// Wall-clock time: a file's cost is partly the kernel's.
#define SNAPSHOT_BENCHMARK(name)                                     \
  BENCHMARK(name)->Arg(1000000)->Arg(10000000)->UseRealTime()->Unit( \
      benchmark::kMillisecond)
SNAPSHOT_BENCHMARK(write_plain);
SNAPSHOT_BENCHMARK(write_snapshot);
SNAPSHOT_BENCHMARK(save_snapshot);
SNAPSHOT_BENCHMARK(read_plain);
SNAPSHOT_BENCHMARK(load_snapshot);
SNAPSHOT_BENCHMARK(bulk_load);
SNAPSHOT_BENCHMARK(rebuild_insert);

BENCHMARK_MAIN();
