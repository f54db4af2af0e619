// Soak: long random runs of the index on large trees, every result compared
// with a std::map holding the same entries. The fuzz targets keep trees
// small to stay fast; this keeps one between 10^5 and 10^6 entries and works
// it for millions of operations at each order asked for.
//
// Each order starts from a bulk load and then alternates two phases, growing
// to 10^6 entries and shrinking to 10^5, so that every node is split, merged
// and split again. The operations: insertions of new and of stored keys,
// deletes of stored and of absent keys, searches of both, cursor walks of
// 100 entries from a stored or a random key, and now and then a bulk load of
// a fresh tree in place of the old one. After each bulk load, every
// kVerifyInterval operations and at the end: the whole tree against the
// reference (bptree_model_difference), and the node counts inside the bounds
// that the minimum fill sets for the entry count. At the end the heap the
// process uses is back to where it started: nothing that the deletes released
// is kept.
//
// Usage: soak [--operations=N] [--seconds=S] [--orders=1,2,16,64] [--seed=N]
//   --operations  operations per order (default 10^7)
//   --seconds     stop each order after this long, if sooner (default none)
// Prints one line of figures per order; exits 1 at the first mismatch.
#include <directory_index/bptree.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bptree_check.h"

namespace {

constexpr int64_t kLowEntries = 100'000;
constexpr int64_t kHighEntries = 1'000'000;
constexpr int64_t kVerifyInterval = 100'000;
constexpr int kWalkSteps = 100;
// One operation in this many is a bulk load of a fresh tree.
constexpr uint64_t kBulkLoadOdds = 1'000'000;

using Reference = BPTreeModel;

[[noreturn]] void fail(int order, int64_t operation, const char *what) {
  std::fprintf(stderr, "soak: order %d, operation %" PRId64 ": %s\n", order,
               operation, what);
  std::exit(1);
}

// SplitMix64: every 64-bit value, so keys reach the top bit.
struct Random {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  uint64_t below(uint64_t bound) { return next() % bound; }
};

struct Figures {
  int64_t operations = 0;
  int64_t verifies = 0;
  int64_t bulk_loads = 0;
  int64_t phases = 0;
  int64_t fewest = INT64_MAX;
  int64_t most = 0;
  double least_bytes_per_entry = 1e300;
  double most_bytes_per_entry = 0;
  int max_height = 0;
};

struct Soak {
  Soak(int tree_order, uint64_t seed) : order(tree_order), random{seed} {}

  int order;
  Random random;
  BPTreeNode *root = nullptr;
  Reference reference;
  uint64_t serial = 0;
  int64_t operation = 0;
  bool growing = true;
  Figures figures;

  void check(bool condition, const char *what) const {
    if (!condition) fail(order, operation, what);
  }

  uint64_t fresh_data() { return ++serial * 0xD6E8FEB86659FD93u; }

  // A stored key near a random probe; the reference is never empty here.
  uint64_t stored_key() {
    auto it = reference.lower_bound(random.next());
    if (it == reference.end()) it = reference.begin();
    return it->first;
  }

  uint64_t absent_key() {
    for (;;) {
      // Next to a stored key half the time: absent keys between close
      // neighbours and at separators, not only far from everything.
      const uint64_t key =
          random.below(2) ? stored_key() + 1 + random.below(2) : random.next();
      if (reference.find(key) == reference.end()) return key;
    }
  }

  // A fresh tree of between 10^5 and 10^6 random keys replaces the old one.
  void bulk_load() {
    const int64_t length =
        kLowEntries +
        static_cast<int64_t>(random.below(kHighEntries - kLowEntries));
    std::vector<uint64_t> keys(static_cast<size_t>(length));
    for (uint64_t &key : keys) key = random.next();
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<uint64_t> data(keys.size());
    for (uint64_t &value : data) value = fresh_data();
    BPTreeNode *loaded = bptree_bulk_load(order, keys.data(), data.data(),
                                          static_cast<int64_t>(keys.size()));
    check(loaded != nullptr, "bulk load refused ascending keys");
    if (root != nullptr) bptree_destroy(&root);
    root = loaded;
    reference.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      reference.emplace_hint(reference.end(), keys[i], data[i]);
    }
    ++figures.bulk_loads;
    verify();
  }

  void insert(uint64_t key) {
    const uint64_t data = fresh_data();
    const bool is_new = reference.insert_or_assign(key, data).second;
    check(bptree_insert(root, key, data) == is_new,
          "insert's result differs from the reference");
  }

  void remove(uint64_t key) {
    const bool stored = reference.erase(key) == 1;
    check(bptree_delete(root, key) == stored,
          "delete's result differs from the reference");
  }

  void search(uint64_t key) {
    uint64_t data = ~key;
    const bool found = bptree_search(root, key, &data);
    const auto it = reference.find(key);
    check(found == (it != reference.end()), "search finds what is not stored");
    check(data == (found ? it->second : ~key), "search's data value differs");
  }

  void walk(uint64_t start) {
    BPTreeCursor *cursor = BPTreeCursor_init(root, start);
    auto it = reference.lower_bound(start);
    for (int i = 0; i < kWalkSteps; ++i) {
      uint64_t key;
      uint64_t data;
      const bool more = BPTreeCursor_next(cursor, &key, &data);
      if (it == reference.end()) {
        check(!more, "cursor walks past the last entry");
        break;
      }
      check(more && key == it->first && data == it->second,
            "cursor's entry differs from the reference");
      ++it;
    }
    BPTreeCursor_destroy(&cursor);
  }

  // The whole tree against the reference (the invariants, every entry by
  // walk and by search, absent neighbours, the counts and heap_bytes), then
  // the node counts within the bounds of the fill: n entries need at least
  // n / 2k leaves and at most n / k + 1, and there are fewer inner nodes than
  // leaves.
  void verify() {
    check(root->order == order, "the root's order is not the one loaded");
    const std::string difference = bptree_model_difference(root, reference);
    if (!difference.empty()) fail(order, operation, difference.c_str());
    BPTreeStats stats;
    bptree_stats(root, &stats);
    const auto entries = static_cast<int64_t>(reference.size());
    check(stats.leaves >= entries / (2 * order) &&
              stats.leaves <= entries / order + 1,
          "leaf count outside what the fill allows");
    check(stats.inner_nodes < stats.leaves || stats.leaves == 1,
          "more inner nodes than leaves");
    const double per_entry =
        static_cast<double>(stats.heap_bytes) / static_cast<double>(entries);
    figures.least_bytes_per_entry =
        std::min(figures.least_bytes_per_entry, per_entry);
    figures.most_bytes_per_entry =
        std::max(figures.most_bytes_per_entry, per_entry);
    figures.max_height = std::max(figures.max_height, stats.height);
    ++figures.verifies;
  }

  void step() {
    const auto entries = static_cast<int64_t>(reference.size());
    if (growing && entries >= kHighEntries) {
      growing = false;
      ++figures.phases;
    } else if (!growing && entries <= kLowEntries) {
      growing = true;
      ++figures.phases;
    }
    figures.fewest = std::min(figures.fewest, entries);
    figures.most = std::max(figures.most, entries);

    if (random.below(kBulkLoadOdds) == 0) {
      bulk_load();
      return;
    }
    // Out of 100: growing adds a quarter of an entry per operation on
    // average, shrinking removes as much.
    const uint64_t dice = random.below(100);
    const uint64_t new_keys = growing ? 40 : 15;
    if (dice < new_keys) {
      insert(absent_key());
    } else if (dice < 50) {
      insert(stored_key());
    } else if (dice < (growing ? 65 : 90)) {
      remove(stored_key());
    } else if (dice < (growing ? 75 : 93)) {
      remove(absent_key());
    } else if (dice < 95) {
      search(random.below(2) ? stored_key() : absent_key());
    } else {
      walk(random.below(2) ? stored_key() : random.next());
    }
  }
};

int64_t heap_in_use() { return static_cast<int64_t>(mallinfo2().uordblks); }

bool parse_option(const char *argument, const char *name, std::string *value) {
  const size_t length = std::strlen(name);
  if (std::strncmp(argument, name, length) != 0 || argument[length] != '=') {
    return false;
  }
  *value = argument + length + 1;
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: soak [--operations=N] [--seconds=S] "
               "[--orders=1,2,16,64] [--seed=N]\n");
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  int64_t operations = 10'000'000;
  double seconds = 0;
  uint64_t seed = 1;
  std::vector<int> orders = {1, 2, 16, 64};
  for (int i = 1; i < argc; ++i) {
    std::string value;
    if (parse_option(argv[i], "--operations", &value)) {
      operations = std::strtoll(value.c_str(), nullptr, 10);
    } else if (parse_option(argv[i], "--seconds", &value)) {
      seconds = std::strtod(value.c_str(), nullptr);
    } else if (parse_option(argv[i], "--seed", &value)) {
      seed = std::strtoull(value.c_str(), nullptr, 10);
    } else if (parse_option(argv[i], "--orders", &value)) {
      orders.clear();
      const char *p = value.c_str();
      while (*p != '\0') {
        char *end;
        const long order = std::strtol(p, &end, 10);
        if (end == p || order < 1 || order > kMaxOrder) return usage();
        orders.push_back(static_cast<int>(order));
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      return usage();
    }
  }

  const int64_t heap_before = heap_in_use();
  for (const int order : orders) {
    const auto start = std::chrono::steady_clock::now();
    Soak soak(order, seed * 1000 + static_cast<uint64_t>(order));
    soak.bulk_load();
    double elapsed = 0;
    for (soak.operation = 1; soak.operation <= operations; ++soak.operation) {
      soak.step();
      if (soak.operation % kVerifyInterval == 0) {
        soak.verify();
        elapsed = std::chrono::duration<double>(
                      std::chrono::steady_clock::now() - start)
                      .count();
        if (seconds > 0 && elapsed >= seconds) break;
      }
    }
    soak.figures.operations = std::min(soak.operation, operations);
    soak.verify();
    elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    const Figures &f = soak.figures;
    std::printf("order %d: %" PRId64 " operations in %.1f s, %" PRId64
                " verifies, %" PRId64 " bulk loads, %" PRId64
                " phase changes, entries %" PRId64 " ... %" PRId64
                ", height up to %d, heap bytes per entry %.1f ... %.1f\n",
                order, f.operations, elapsed, f.verifies, f.bulk_loads,
                f.phases, f.fewest, f.most, f.max_height,
                f.least_bytes_per_entry, f.most_bytes_per_entry);
    std::fflush(stdout);
    bptree_destroy(&soak.root);
  }
  // What the trees and the references held is all released: a delete that
  // kept a merged node, or a cursor its path, would show here.
  const int64_t heap_after = heap_in_use();
  if (heap_after > heap_before + (1 << 20)) {
    std::fprintf(stderr,
                 "soak: %" PRId64 " bytes of heap still in use at the end\n",
                 heap_after - heap_before);
    return 1;
  }
  std::printf("heap in use: %" PRId64 " bytes before, %" PRId64 " after\n",
              heap_before, heap_after);
  return 0;
}
