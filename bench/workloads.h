// The workloads' keys, the adapters that give the index and its peers one
// interface, and the loops that every workload times: shared by the
// benchmark (bench.cpp) and the profiling driver (profile.cpp), so that the
// profile counts the very code the benchmark times.
#ifndef DIRECTORY_INDEX_BENCH_WORKLOADS_H_
#define DIRECTORY_INDEX_BENCH_WORKLOADS_H_

#include <absl/container/btree_map.h>
#include <directory_index/BPTreeMap.h>
#include <directory_index/bptree.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace workloads {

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
constexpr size_t kRangeLength = 100;

// The data value stored under a key: cheap, and checkable on a hit.
inline uint64_t data_for(uint64_t key) { return ~key; }

// One range walk's start and what it must find.
struct RangeWalk {
  uint64_t from;
  size_t entries;    // kRangeLength, or fewer near the largest key
  uint64_t key_sum;  // of the keys walked, modulo 2^64
};

struct KeySet {
  std::vector<uint64_t> random;          // N distinct keys, random order
  std::vector<uint64_t> ascending;       // the same keys, sorted
  std::vector<uint64_t> ascending_data;  // data_for of each ascending key
  std::vector<std::pair<uint64_t, uint64_t>> ascending_pairs;  // both
  std::vector<uint64_t> lookup;           // the random keys, another order
  std::vector<uint64_t> absent;           // N keys none of which is in random
  std::vector<uint64_t> absent_shuffled;  // the absent keys, another order
  uint64_t key_sum;                       // of all N keys, modulo 2^64
  std::vector<RangeWalk> ranges;          // N / 100 of them, at least one
  size_t range_entries;                   // their total
};

template <typename T>
void shuffle(std::vector<T> *items, uint64_t seed) {
  SplitMix64 shuffler(seed);
  for (size_t i = items->size(); i > 1; --i) {  // Fisher-Yates
    std::swap((*items)[i - 1], (*items)[shuffler() % i]);
  }
}

// Key sets are built once per N and shared by every structure.
inline const KeySet &keys_for(size_t n) {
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
  set.key_sum = 0;
  for (uint64_t key : set.ascending) {
    set.ascending_data.push_back(data_for(key));
    set.ascending_pairs.emplace_back(key, data_for(key));
    set.key_sum += key;
  }
  set.lookup = set.random;
  shuffle(&set.lookup, kSeed + 1);
  set.absent_shuffled = set.absent;
  shuffle(&set.absent_shuffled, kSeed + 2);

  // The walks start at absent keys, uniform over the key space, so each
  // starts between two stored keys.
  set.range_entries = 0;
  for (size_t i = 0; i < std::max<size_t>(1, n / kRangeLength); ++i) {
    RangeWalk walk{set.absent[i], 0, 0};
    const auto first =
        std::lower_bound(set.ascending.begin(), set.ascending.end(), walk.from);
    for (auto it = first;
         it != set.ascending.end() && walk.entries < kRangeLength; ++it) {
      ++walk.entries;
      walk.key_sum += *it;
    }
    set.range_entries += walk.entries;
    set.ranges.push_back(walk);
  }
  return set;
}

// What a walk saw: entries, their keys' sum, and data values that were not
// data_for of their key.
struct WalkTally {
  size_t entries = 0;
  uint64_t key_sum = 0;
  size_t wrong_data = 0;
  void add(uint64_t key, uint64_t data) {
    ++entries;
    key_sum += key;
    wrong_data += data != data_for(key) ? 1U : 0U;
  }
};

// One adapter per structure: create (empty or from the sorted pairs),
// insert, erase, find, walk, and release on destruction. insert and erase
// return whether the structure changed in size.
template <int kOrder>
class Index {
 public:
  Index() : root_(bptree_init(kOrder)) {}
  explicit Index(const KeySet &keys)
      : root_(bptree_bulk_load(kOrder, keys.ascending.data(),
                               keys.ascending_data.data(),
                               static_cast<int64_t>(keys.ascending.size()))) {}
  ~Index() { bptree_destroy(&root_); }
  Index(const Index &) = delete;
  Index &operator=(const Index &) = delete;
  bool insert(uint64_t key, uint64_t data) {
    return bptree_insert(root_, key, data);
  }
  bool erase(uint64_t key) { return bptree_delete(root_, key); }
  bool find(uint64_t key, uint64_t *data) const {
    return bptree_search(root_, key, data);
  }
  // Looks up keys[0 .. n): found[i] and, where found, data[i].
  void find_batch(const uint64_t *keys, size_t n, uint64_t *data,
                  bool *found) const {
    bptree_search_batch(root_, keys, n, data, found);
  }
  // Adds to *tally up to limit entries, in key order, from the first key >=
  // from: a leaf's entries at a time.
  void walk(uint64_t from, size_t limit, WalkTally *tally) const {
    BPTreeCursor *cursor = BPTreeCursor_init(root_, from);
    const uint64_t *keys;
    const uint64_t *data;
    for (size_t left = limit; left > 0;) {
      const int n =
          BPTreeCursor_next_span(cursor,
                                 static_cast<int>(std::min<size_t>(
                                     left, std::numeric_limits<int>::max())),
                                 &keys, &data);
      if (n == 0) break;
      for (int i = 0; i < n; ++i) tally->add(keys[i], data[i]);
      left -= static_cast<size_t>(n);
    }
    BPTreeCursor_destroy(&cursor);
  }

 private:
  BPTreeNode *root_;
};

// The facade over the same tree: what its C++ interface costs over the
// C-style calls of Index.
template <int kOrder>
class Facade {
 public:
  Facade() = default;
  explicit Facade(const KeySet &keys)
      : map_(BPTreeMap::from_sorted(kOrder, keys.ascending_pairs)) {}
  bool insert(uint64_t key, uint64_t data) {
    return map_.insert_or_assign(key, data);
  }
  bool erase(uint64_t key) { return map_.erase(key) == 1; }
  bool find(uint64_t key, uint64_t *data) const {
    const std::optional<uint64_t> found = map_.find(key);
    if (!found) return false;
    *data = *found;
    return true;
  }
  // The map's batch, in its own style (optional values), then spelled out as
  // the other structures give it.
  void find_batch(const uint64_t *keys, size_t n, uint64_t *data,
                  bool *found) const {
    values_.resize(n);
    map_.find_batch(std::span<const uint64_t>(keys, n), values_);
    for (size_t i = 0; i < n; ++i) {
      found[i] = values_[i].has_value();
      if (found[i]) data[i] = *values_[i];
    }
  }
  void walk(uint64_t from, size_t limit, WalkTally *tally) const {
    auto it = map_.lower_bound(from);
    const auto end = map_.end();
    for (size_t i = 0; i < limit && it != end; ++i, ++it) {
      const auto [key, data] = *it;
      tally->add(key, data);
    }
  }

 private:
  BPTreeMap map_{kOrder};
  mutable std::vector<std::optional<uint64_t>> values_;
};

using StdMapType = std::map<uint64_t, uint64_t>;
using AbslBtreeType = absl::btree_map<uint64_t, uint64_t>;

// The peers' construction from sorted pairs: absl's range constructor, and
// for std::map each pair inserted at the end hint.
inline void load_sorted(const KeySet &keys, AbslBtreeType *map) {
  *map =
      AbslBtreeType(keys.ascending_pairs.begin(), keys.ascending_pairs.end());
}

inline void load_sorted(const KeySet &keys, StdMapType *map) {
  for (const auto &pair : keys.ascending_pairs)
    map->emplace_hint(map->end(), pair);
}

template <typename Map>
class MapAdapter {
 public:
  MapAdapter() = default;
  explicit MapAdapter(const KeySet &keys) { load_sorted(keys, &map_); }
  bool insert(uint64_t key, uint64_t data) {
    return map_.insert_or_assign(key, data).second;
  }
  bool erase(uint64_t key) { return map_.erase(key) == 1; }
  bool find(uint64_t key, uint64_t *data) const {
    auto found = map_.find(key);
    if (found == map_.end()) return false;
    *data = found->second;
    return true;
  }
  // No batch of its own: one lookup after another.
  void find_batch(const uint64_t *keys, size_t n, uint64_t *data,
                  bool *found) const {
    for (size_t i = 0; i < n; ++i) found[i] = find(keys[i], &data[i]);
  }
  void walk(uint64_t from, size_t limit, WalkTally *tally) const {
    auto it = map_.lower_bound(from);
    for (size_t i = 0; i < limit && it != map_.end(); ++i, ++it) {
      tally->add(it->first, it->second);
    }
  }

 private:
  Map map_;
};

using StdMap = MapAdapter<StdMapType>;
using AbslBtree = MapAdapter<AbslBtreeType>;

// Inserts the keys with their data values; returns how many were new.
template <typename Structure>
size_t insert_all(Structure *structure, const std::vector<uint64_t> &keys) {
  size_t inserted = 0;
  for (uint64_t key : keys) {
    inserted += structure->insert(key, data_for(key)) ? 1U : 0U;
  }
  return inserted;
}

// Checks that structure holds exactly the keys summed in key_sum, n of
// them, each with its data value, in ascending order.
template <typename Structure>
bool holds_exactly(const Structure &structure, size_t n, uint64_t key_sum) {
  WalkTally tally;
  structure.walk(0, std::numeric_limits<size_t>::max(), &tally);
  return tally.entries == n && tally.key_sum == key_sum &&
         tally.wrong_data == 0;
}

inline uint64_t sum_of(const std::vector<uint64_t> &keys) {
  uint64_t sum = 0;
  for (uint64_t key : keys) sum += key;
  return sum;
}

// One round of the mix: deletes the stored keys in delete_order while
// inserting the new keys of insert_order, one of each in turn. Returns the
// operations that did not change the size as they should.
template <typename Structure>
size_t mix_round(Structure *structure,
                 const std::vector<uint64_t> &delete_order,
                 const std::vector<uint64_t> &insert_order) {
  size_t wrong = 0;
  for (size_t i = 0; i < delete_order.size(); ++i) {
    wrong += structure->erase(delete_order[i]) ? 0U : 1U;
    wrong +=
        structure->insert(insert_order[i], data_for(insert_order[i])) ? 0U : 1U;
  }
  return wrong;
}
// Looks up every probe; returns how many were found with their own data
// value (a hit with a wrong value counts as a miss) and adds those values to
// *checksum.
template <typename Structure>
size_t find_all(const Structure &structure, const std::vector<uint64_t> &probes,
                uint64_t *checksum) {
  size_t found = 0;
  for (uint64_t key : probes) {
    uint64_t data = 0;
    if (structure.find(key, &data) && data == data_for(key)) {
      ++found;
      *checksum += data;
    }
  }
  return found;
}

// Looks up every probe as a chain: each key is computed from the previous
// lookup's data value, so that a lookup cannot start before the one before it
// has finished, and the time per lookup is its latency rather than the
// throughput of independent lookups that the processor overlaps. The term
// that carries the dependency is zero when the previous lookup found its own
// data value, which the compiler cannot know; after a wrong or missing one
// the chain goes astray and the count comes out short. Returns how many
// were found with their own data value and adds those values to *checksum.
template <typename Structure>
size_t find_chain(const Structure &structure,
                  const std::vector<uint64_t> &probes, uint64_t *checksum) {
  size_t found = 0;
  uint64_t previous_data = data_for(probes.empty() ? 0 : probes[0]);
  uint64_t previous_key = probes.empty() ? 0 : probes[0];
  for (uint64_t probe : probes) {
    const uint64_t key = probe ^ (previous_data ^ data_for(previous_key));
    uint64_t data = 0;
    if (structure.find(key, &data) && data == data_for(key)) {
      ++found;
      *checksum += data;
    }
    previous_key = probe;
    previous_data = data;
  }
  return found;
}

// The answers of a batch of lookups, made once per workload, outside the
// timing.
struct BatchAnswers {
  explicit BatchAnswers(size_t n) : data(n), found(new bool[n + 1]) {}
  std::vector<uint64_t> data;
  std::unique_ptr<bool[]> found;
};

// Looks up every probe in one batch; returns how many were found with their
// own data value and adds those values to *checksum, as find_all does.
template <typename Structure>
size_t find_batch_all(const Structure &structure,
                      const std::vector<uint64_t> &probes,
                      BatchAnswers *answers, uint64_t *checksum) {
  structure.find_batch(probes.data(), probes.size(), answers->data.data(),
                       answers->found.get());
  size_t found = 0;
  for (size_t i = 0; i < probes.size(); ++i) {
    if (answers->found[i] && answers->data[i] == data_for(probes[i])) {
      ++found;
      *checksum += answers->data[i];
    }
  }
  return found;
}

// Erases every key; returns how many were stored.
template <typename Structure>
size_t erase_all(Structure *structure, const std::vector<uint64_t> &keys) {
  size_t erased = 0;
  for (uint64_t key : keys) erased += structure->erase(key) ? 1U : 0U;
  return erased;
}

// Walks every range; returns how many found other entries than they should.
template <typename Structure>
size_t walk_ranges(const Structure &structure,
                   const std::vector<RangeWalk> &ranges) {
  size_t wrong = 0;
  for (const RangeWalk &range : ranges) {
    WalkTally tally;
    structure.walk(range.from, kRangeLength, &tally);
    wrong += tally.entries != range.entries || tally.key_sum != range.key_sum ||
                     tally.wrong_data != 0
                 ? 1U
                 : 0U;
  }
  return wrong;
}

}  // namespace workloads

#endif  // DIRECTORY_INDEX_BENCH_WORKLOADS_H_
