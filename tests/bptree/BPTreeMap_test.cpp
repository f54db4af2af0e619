#include <directory_index/BPTreeMap.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <random>
#include <ranges>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bptree_check.h"
#include "test_constants.h"

namespace {

using Entry = std::pair<uint64_t, uint64_t>;
using Reference = std::map<uint64_t, uint64_t>;

// What range-for, the standard algorithms and views rely on.
static_assert(std::forward_iterator<BPTreeMap::iterator>);
static_assert(std::ranges::forward_range<BPTreeMap>);
static_assert(std::ranges::forward_range<const BPTreeMap>);
static_assert(std::ranges::common_range<BPTreeMap>);
static_assert(std::ranges::sized_range<BPTreeMap>);
static_assert(std::ranges::viewable_range<BPTreeMap &>);
static_assert(std::same_as<std::ranges::range_value_t<BPTreeMap>, Entry>);
static_assert(std::same_as<std::ranges::range_reference_t<BPTreeMap>, Entry>);
static_assert(std::same_as<decltype(std::declval<BPTreeMap &>().find(0)),
                           std::optional<uint64_t>>);
// Move-only, and the move cannot throw, so containers of maps move them.
static_assert(!std::copy_constructible<BPTreeMap>);
static_assert(!std::is_copy_assignable_v<BPTreeMap>);
static_assert(std::is_nothrow_move_constructible_v<BPTreeMap>);
static_assert(std::is_nothrow_move_assignable_v<BPTreeMap>);

std::vector<Entry> entries_of(const BPTreeMap &map) {
  return {map.begin(), map.end()};
}

// The key an iterator stands at, or nullopt at the end.
std::optional<uint64_t> key_at(const BPTreeMap &map, BPTreeMap::iterator it) {
  if (it == map.end()) return std::nullopt;
  return (*it).first;
}
std::optional<uint64_t> key_at(const Reference &map,
                               Reference::const_iterator it) {
  if (it == map.end()) return std::nullopt;
  return it->first;
}

// Every operation, drawn at random, on the map and on std::map side by side.
// Keys come from a range of about 2n so that half the operations hit, plus
// the extreme keys, where upper_bound must not wrap.
void compare_with_std_map(int order, uint32_t seed) {
  SCOPED_TRACE("order " + std::to_string(order) + ", seed " +
               std::to_string(seed));
  constexpr int kOperations = 6000;
  constexpr uint64_t kKeyRange = 1500;
  std::mt19937_64 random(seed);
  auto random_key = [&random] {
    switch (random() % 16) {
      case 0:
        return uint64_t{0};
      case 1:
        return kMax - random() % 2;
      default:
        return random() % kKeyRange;
    }
  };

  BPTreeMap map(order);
  Reference reference;
  for (int step = 0; step < kOperations; ++step) {
    const uint64_t key = random_key();
    switch (random() % 6) {
      case 0:
      case 1: {
        const uint64_t value = random();
        const bool added = reference.insert_or_assign(key, value).second;
        ASSERT_EQ(map.insert_or_assign(key, value), added) << "key " << key;
        break;
      }
      case 2:
        ASSERT_EQ(map.erase(key), reference.erase(key)) << "key " << key;
        break;
      case 3: {
        const auto found = reference.find(key);
        ASSERT_EQ(map.find(key), found == reference.end()
                                     ? std::nullopt
                                     : std::optional(found->second))
            << "key " << key;
        ASSERT_EQ(map.contains(key), found != reference.end());
        break;
      }
      case 4:
        ASSERT_EQ(key_at(map, map.lower_bound(key)),
                  key_at(reference, reference.lower_bound(key)))
            << "lower_bound " << key;
        break;
      case 5:
        ASSERT_EQ(key_at(map, map.upper_bound(key)),
                  key_at(reference, reference.upper_bound(key)))
            << "upper_bound " << key;
        break;
    }
    ASSERT_EQ(map.size(), reference.size());
    if (step % 500 == 0 || step == kOperations - 1) {
      // Verify, the iteration's entries, find and the stats, all against
      // the reference.
      ASSERT_EQ(bptree_model_difference(map, reference), "") << "step " << step;
    }
  }
  ASSERT_EQ(map.empty(), reference.empty());
  // Erasing everything leaves a map that still works.
  for (const auto &[key, value] : reference) ASSERT_EQ(map.erase(key), 1u);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  EXPECT_TRUE(map.insert_or_assign(7, 70));
  EXPECT_EQ(entries_of(map), (std::vector<Entry>{{7, 70}}));
}

TEST(BPTreeMap, BehavesAsStdMapAtEveryOrder) {
  for (int order : {1, 2, 16, 64}) {
    for (uint32_t seed : {1u, 2u}) compare_with_std_map(order, seed);
  }
}

// A map of order 1 over keys 0, 10, ..., 190: several levels, so that walks
// cross leaves and inner nodes.
class BPTreeMapWalk : public ::testing::Test {
 protected:
  void SetUp() override {
    for (uint64_t key = 0; key < 200; key += 10) {
      map_.insert_or_assign(key, key + 1);
    }
    ASSERT_GE(map_.stats().height, 3);
  }
  BPTreeMap map_{1};
};

TEST_F(BPTreeMapWalk, CopiesOfAnIteratorWalkIndependently) {
  BPTreeMap::iterator first = map_.lower_bound(55);
  ASSERT_EQ((*first).first, 60u);
  BPTreeMap::iterator second = first;
  ++first;
  ++first;
  EXPECT_EQ((*first).first, 80u);
  EXPECT_EQ((*second).first, 60u);  // the copy did not move with the original
  ++second;
  EXPECT_EQ((*second).first, 70u);
  ++second;
  EXPECT_EQ(first, second);
  // Post-increment hands back the old position, which still walks to the end.
  BPTreeMap::iterator old = second++;
  EXPECT_EQ((*old).first, 80u);
  EXPECT_EQ((*second).first, 90u);
  EXPECT_EQ(std::ranges::distance(old, map_.end()), 12);
  EXPECT_EQ(std::ranges::distance(second, map_.end()), 11);
}

TEST_F(BPTreeMapWalk, RangesAlgorithms) {
  EXPECT_EQ(std::ranges::count_if(
                map_, [](const Entry &entry) { return entry.second % 2 == 1; }),
            20);
  const auto found = std::ranges::find_if(
      map_, [](const Entry &entry) { return entry.second > 100; });
  ASSERT_NE(found, map_.end());
  EXPECT_EQ(*found, (Entry{100, 101}));
  EXPECT_EQ(std::ranges::size(map_), 20u);
  EXPECT_EQ(std::ranges::distance(map_.lower_bound(45), map_.upper_bound(90)),
            5);
  EXPECT_TRUE(std::ranges::is_sorted(map_));
}

// clang before 16 cannot compile libstdc++ 12's views and subrange, over any
// range (std::vector included); the coverage preset builds the tests with
// clang 14.
#if !defined(__clang__) || __clang_major__ >= 16
TEST_F(BPTreeMapWalk, Views) {
  // views::keys copies each key out of the pair it is handed by value;
  // views::transform(&Entry::first) would refer into that temporary.
  auto odd_tens = map_ | std::views::filter([](const Entry &entry) {
                    return entry.first / 10 % 2 == 1;
                  }) |
                  std::views::keys;
  EXPECT_TRUE(std::ranges::equal(
      odd_tens,
      std::vector<uint64_t>{10, 30, 50, 70, 90, 110, 130, 150, 170, 190}));
  // A subrange from lower_bound to upper_bound, as with std::map.
  std::vector<uint64_t> keys;
  for (const auto &[key, value] :
       std::ranges::subrange(map_.lower_bound(45), map_.upper_bound(90))) {
    keys.push_back(key);
  }
  EXPECT_EQ(keys, (std::vector<uint64_t>{50, 60, 70, 80, 90}));
}
#endif

TEST(BPTreeMap, WalksUpToTheLargestKey) {
  BPTreeMap map(1);
  for (uint64_t key : {kMax, kMax - 1, uint64_t{0}}) {
    map.insert_or_assign(key, 1);
  }
  EXPECT_EQ(map.upper_bound(kMax), map.end());
  BPTreeMap::iterator last = map.lower_bound(kMax);
  ASSERT_NE(last, map.end());
  // A copy has no cursor of its own yet and must not seek past the top key.
  BPTreeMap::iterator copy = last;
  EXPECT_EQ(++copy, map.end());
  EXPECT_EQ(++last, map.end());
}

TEST(BPTreeMap, FromSortedBuildsTheEntries) {
  std::vector<Entry> entries;
  for (uint64_t key = 1; key <= 1000; ++key) entries.push_back({key * 3, key});
  entries.push_back({kMax, 7});
  const BPTreeMap map = BPTreeMap::from_sorted(4, entries);
  EXPECT_EQ(map.size(), entries.size());
  EXPECT_EQ(entries_of(map), entries);
  EXPECT_TRUE(map.verify());
  EXPECT_EQ(map.stats().entries, static_cast<int64_t>(entries.size()));
  EXPECT_EQ(map.find(kMax), 7u);

  const BPTreeMap none = BPTreeMap::from_sorted(4, {});
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.begin(), none.end());
}

TEST(BPTreeMap, FromSortedRefusesKeysThatDoNotStrictlyAscend) {
  const struct {
    const char *name;
    std::vector<Entry> entries;
  } cases[] = {
      {"a repeated key", {{1, 0}, {2, 0}, {2, 1}, {3, 0}}},
      {"a descent at the end", {{1, 0}, {5, 0}, {4, 0}}},
      {"the top bit compared unsigned", {{kMax, 0}, {1, 0}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THROW(BPTreeMap::from_sorted(2, c.entries), std::invalid_argument);
  }
}

TEST(BPTreeMap, MovedFromMapIsEmptyAndUsable) {
  BPTreeMap source(2);
  for (uint64_t key = 0; key < 50; ++key) source.insert_or_assign(key, key);
  BPTreeMap target(std::move(source));
  EXPECT_EQ(target.size(), 50u);
  EXPECT_EQ(target.find(49), 49u);

  // The moved-from state is documented (BPTreeMap.h): an empty map without a
  // tree.
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.begin(), source.end());
  EXPECT_EQ(source.lower_bound(3), source.end());
  EXPECT_FALSE(source.contains(3));
  EXPECT_EQ(source.erase(3), 0u);
  EXPECT_TRUE(source.verify());
  EXPECT_EQ(source.stats().leaves, 0);
  EXPECT_TRUE(source.insert_or_assign(3, 30));
  EXPECT_EQ(entries_of(source), (std::vector<Entry>{{3, 30}}));
  EXPECT_EQ(source.order(), 2);

  target = std::move(source);
  EXPECT_EQ(entries_of(target), (std::vector<Entry>{{3, 30}}));
  source.clear();
  EXPECT_EQ(source.stats().leaves, 1);
}

TEST(BPTreeMap, ClearEmptiesTheMapAndKeepsItsOrder) {
  BPTreeMap map(3);
  for (uint64_t key = 0; key < 100; ++key) map.insert_or_assign(key, key);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());
  const BPTreeStats stats = map.stats();
  EXPECT_EQ(stats.height, 1);
  EXPECT_EQ(stats.entries, 0);
  EXPECT_TRUE(map.insert_or_assign(5, 50));
  EXPECT_EQ(map.order(), 3);
}

// Assigning a map or an iterator to itself keeps it whole; a map without a
// tree (moved from) takes another's by move assignment.
TEST(BPTreeMap, SelfAssignmentChangesNothing) {
  BPTreeMap map(2);
  for (uint64_t key = 0; key < 10; ++key) map.insert_or_assign(key, key * 2);
  BPTreeMap &same = map;
  map = std::move(same);
  ASSERT_EQ(map.size(), 10u);
  EXPECT_TRUE(map.verify());

  BPTreeMap::iterator it = map.begin();
  ++it;
  BPTreeMap::iterator &alias = it;
  it = alias;
  EXPECT_EQ((*it).first, 1u);
  it = std::move(alias);
  EXPECT_EQ((*it).first, 1u);
  ++it;
  EXPECT_EQ((*it).first, 2u);

  BPTreeMap taken = std::move(map);
  map = BPTreeMap(3);
  EXPECT_EQ(map.order(), 3);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(taken.size(), 10u);
}

TEST(BPTreeMap, PrintDotWritesOneDigraph) {
  BPTreeMap map(1);
  for (uint64_t key : {3u, 1u, 2u}) map.insert_or_assign(key, 0);
  BPTreeMap target = std::move(map);
  // A map with a tree, and one without (moved from).
  for (const BPTreeMap *printed : {&target, &map}) {
    std::FILE *out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    printed->print_dot(out);
    std::rewind(out);
    std::string text;
    for (int c; (c = std::fgetc(out)) != EOF;) text += static_cast<char>(c);
    std::fclose(out);
    EXPECT_EQ(text.rfind("digraph", 0), 0u) << text;
    EXPECT_EQ(text.back(), '\n');
  }
}

// Each mutation invalidates an iterator taken before it; the instrumented
// build stops the next use with a message instead of reading freed nodes.
TEST(BPTreeMapDeathTest, IteratorUsedAfterAChangeFailsAnAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "the check is compiled out under NDEBUG";
#else
  const struct {
    const char *name;
    void (*change)(BPTreeMap &);
    void (*use)(BPTreeMap &, BPTreeMap::iterator &);
  } cases[] = {
      {"dereference after insert_or_assign",
       [](BPTreeMap &map) { map.insert_or_assign(1000, 0); },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"increment after erase", [](BPTreeMap &map) { map.erase(5); },
       [](BPTreeMap &, BPTreeMap::iterator &it) { ++it; }},
      {"comparison after clear", [](BPTreeMap &map) { map.clear(); },
       [](BPTreeMap &map, BPTreeMap::iterator &it) {
         (void)(it == map.end());
       }},
      {"dereference after a move away",
       [](BPTreeMap &map) { BPTreeMap target(std::move(map)); },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          BPTreeMap map(1);
          for (uint64_t key = 0; key < 20; ++key) map.insert_or_assign(key, 0);
          BPTreeMap::iterator it = map.begin();
          c.change(map);
          c.use(map, it);
        },
        "BPTreeMap iterator used after its map was changed");
  }
#endif
}

}  // namespace
