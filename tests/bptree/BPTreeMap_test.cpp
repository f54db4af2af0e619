// Built twice (tests/CMakeLists.txt): as it is, and with the standard
// library's three-way algorithm hidden, so that the comparison runs the
// map's own loop, as it does under a libc++ that lacks the algorithm.
// The standard headers go first then, each with its own comparisons (which
// look at the same macro) already defined.
#ifdef DIRINDEX_HIDE_THREE_WAY_ALGORITHM
#include <algorithm>
#include <compare>
#include <iterator>
#include <map>
#include <optional>
#include <ranges>
#include <span>
#include <string>
#include <utility>
#include <vector>
#include <version>
#undef __cpp_lib_three_way_comparison
#endif

#include <directory_index/BPTreeMap.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <concepts>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <map>
#include <random>
#include <ranges>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "bptree_check.h"
#include "memory_stream.h"
#include "test_constants.h"

namespace {

// An entry as a vector of expectations holds it; the map's elements are
// std::map's, Element.
using Entry = std::pair<uint64_t, uint64_t>;
using Element = std::pair<const uint64_t, uint64_t>;
using Reference = std::map<uint64_t, uint64_t>;

// What range-for, the standard algorithms and views rely on.
static_assert(std::forward_iterator<BPTreeMap::iterator>);
static_assert(std::ranges::forward_range<BPTreeMap>);
static_assert(std::ranges::forward_range<const BPTreeMap>);
static_assert(std::ranges::common_range<BPTreeMap>);
static_assert(std::ranges::sized_range<BPTreeMap>);
static_assert(std::ranges::viewable_range<BPTreeMap &>);
static_assert(std::same_as<BPTreeMap::value_type,
                           std::map<uint64_t, uint64_t>::value_type>);
static_assert(std::same_as<std::ranges::range_value_t<BPTreeMap>, Element>);
static_assert(
    std::same_as<std::ranges::range_reference_t<BPTreeMap>, const Element>);
static_assert(std::same_as<decltype(std::declval<BPTreeMap &>().find(0)),
                           std::optional<uint64_t>>);
// Copyable, and the move cannot throw, so containers of maps move them.
static_assert(std::copy_constructible<BPTreeMap>);
static_assert(std::is_copy_assignable_v<BPTreeMap>);
static_assert(std::is_nothrow_move_constructible_v<BPTreeMap>);
static_assert(std::is_nothrow_move_assignable_v<BPTreeMap>);
// Both ways, as std::map; swappable and ordered as its entries are.
static_assert(std::bidirectional_iterator<BPTreeMap::iterator>);
static_assert(std::bidirectional_iterator<BPTreeMap::reverse_iterator>);
static_assert(std::ranges::bidirectional_range<BPTreeMap>);
static_assert(std::ranges::bidirectional_range<const BPTreeMap>);
static_assert(
    std::same_as<std::ranges::range_reference_t<BPTreeMap>, const Element>);
static_assert(std::same_as<std::iter_reference_t<BPTreeMap::reverse_iterator>,
                           const Element>);
static_assert(std::swappable<BPTreeMap>);
static_assert(std::three_way_comparable<BPTreeMap, std::strong_ordering>);
static_assert(std::equality_comparable<BPTreeMap>);
// std::reverse_iterator and views::reverse over the map's iterators.
static_assert(std::bidirectional_iterator<
              std::reverse_iterator<BPTreeMap::const_iterator>>);
// An entry is a value: assigning through an iterator, which would change a
// temporary and nothing stored, does not compile (a vector's iterator shows
// that the check can tell).
template <typename It>
concept AssignableThrough = requires(It it) {
  *it = std::iter_value_t<It>{};
};
static_assert(AssignableThrough<std::vector<Entry>::iterator>);
static_assert(!AssignableThrough<BPTreeMap::iterator>);
static_assert(!AssignableThrough<BPTreeMap::reverse_iterator>);
static_assert(!AssignableThrough<std::reverse_iterator<BPTreeMap::iterator>>);
// What cannot throw says so, as std::map's members do.
static_assert(noexcept(std::declval<BPTreeMap &>().clear()));
static_assert(noexcept(std::declval<const BPTreeMap &>().begin()));
static_assert(noexcept(std::declval<const BPTreeMap &>().end()));
static_assert(noexcept(std::declval<const BPTreeMap &>().cbegin()));
static_assert(noexcept(std::declval<const BPTreeMap &>().cend()));
static_assert(noexcept(std::declval<const BPTreeMap &>().rbegin()));
static_assert(noexcept(std::declval<const BPTreeMap &>().rend()));
static_assert(noexcept(std::declval<const BPTreeMap &>().crbegin()));
static_assert(noexcept(std::declval<const BPTreeMap &>().crend()));
static_assert(noexcept(std::declval<const BPTreeMap &>().empty()));
static_assert(noexcept(std::declval<const BPTreeMap &>().size()));
// An empty map from empty braces, as std::map: = {}, return {} and f({})
// need the default constructor to be implicit; an order alone stays explicit.
static_assert(std::is_default_constructible_v<BPTreeMap>);
static_assert(std::is_convertible_v<std::initializer_list<Element>, BPTreeMap>);
static_assert(!std::is_convertible_v<int, BPTreeMap>);
BPTreeMap made_by_return_braces() { return {}; }
size_t size_of_argument(const BPTreeMap &map) { return map.size(); }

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
  EXPECT_EQ(Entry(*found), (Entry{100, 101}));
  EXPECT_EQ(std::ranges::size(map_), 20u);
  EXPECT_EQ(std::ranges::distance(map_.lower_bound(45), map_.upper_bound(90)),
            5);
  EXPECT_TRUE(std::ranges::is_sorted(map_));
}

// The map's elements are std::map's, so that the two compare element by
// element: equal entries, then a value that differs, then a missing key.
TEST_F(BPTreeMapWalk, EqualsAStdMapElementByElement) {
  Reference reference(map_.begin(), map_.end());
  EXPECT_TRUE(std::ranges::equal(map_, reference));
  reference.insert_or_assign(50, 0);
  EXPECT_FALSE(std::ranges::equal(map_, reference));
  reference.insert_or_assign(50, (*map_.find(50)));
  reference.erase(reference.begin());
  EXPECT_FALSE(std::ranges::equal(map_, reference));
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
  // A copy steps on from the top key to the end, as the original does.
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

// An order no tree can have is refused by a throw, with nothing allocated,
// by the constructors and from_sorted alike; the bounds themselves are
// orders.
TEST(BPTreeMap, AnOrderOutsideTheBoundsThrows) {
  const std::vector<Entry> entries = {{1, 10}};
  for (const int order :
       {0, -1, kMaxOrder + 1, std::numeric_limits<int>::min()}) {
    SCOPED_TRACE(order);
    EXPECT_THROW(BPTreeMap{order}, std::invalid_argument);
    EXPECT_THROW(BPTreeMap({{1, 10}}, order), std::invalid_argument);
    EXPECT_THROW(BPTreeMap::from_sorted(order, entries), std::invalid_argument);
  }
  try {
    BPTreeMap refused(0);
  } catch (const std::invalid_argument &error) {
    EXPECT_STREQ(error.what(), "BPTreeMap: order 0 is outside 1 ... 65536");
  }
  for (const int order : {1, kMaxOrder}) {
    BPTreeMap map(order);
    EXPECT_TRUE(map.insert_or_assign(1, 10));
    EXPECT_EQ(map.find(1), 10u);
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

// ---- std::map's members, side by side ---------------------------------------

// What a member call returned, written out for one map and for std::map, so
// that a mismatch shows both.
using Results = std::pair<std::string, std::string>;

template <typename Map, typename It>
std::string entry_text(const Map &map, const It &it) {
  if (it == map.end()) return "end";
  const auto [key, value] = *it;
  return "(" + std::to_string(key) + ", " + std::to_string(value) + ")";
}

// An iterator's entry and its neighbours, reached through copies (std::next,
// std::prev: an iterator copy copies its cursor) and by stepping the
// iterator itself each way and back, which turns its cursor around.
template <typename Map, typename It>
std::string position(const Map &map, It it) {
  std::string text = "at " + entry_text(map, it);
  const bool at_begin = it == map.begin();
  const bool at_end = it == map.end();
  if (!at_end) text += ", next " + entry_text(map, std::next(it));
  if (!at_begin) text += ", prev " + entry_text(map, std::prev(it));
  if (!at_end) {
    ++it;
    text += ", ++ " + entry_text(map, it);
    --it;
  }
  if (!at_begin) {
    --it;
    text += ", -- " + entry_text(map, it);
    ++it;
  }
  return text + ", back at " + entry_text(map, it);
}

std::string added_text(bool added) { return added ? " added" : " kept"; }

// A BPTreeMap and the std::map that must hold the same entries.
struct Twin {
  BPTreeMap map;
  Reference reference;
};

// One member each (or a few that belong together), applied with the same
// arguments to a twin's maps; spare is a second twin for swap and the
// comparisons. Each returns what both calls returned.
struct Member {
  const char *name;
  Results (*apply)(Twin &twin, Twin &spare, uint64_t key, uint64_t value);
};

const Member kMembers[] = {
    {"insert(value_type)",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       auto [it, added] = t.map.insert({key, value});
       auto [std_it, std_added] = t.reference.insert({key, value});
       return Results{position(t.map, std::move(it)) + added_text(added),
                      position(t.reference, std_it) + added_text(std_added)};
     }},
    {"insert(hint, value_type)",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       return Results{
           position(t.map, t.map.insert(t.map.lower_bound(key), {key, value})),
           position(
               t.reference,
               t.reference.insert(t.reference.lower_bound(key), {key, value}))};
     }},
    {"emplace",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       auto [it, added] = t.map.emplace(key, value);
       auto [std_it, std_added] = t.reference.emplace(key, value);
       return Results{position(t.map, std::move(it)) + added_text(added),
                      position(t.reference, std_it) + added_text(std_added)};
     }},
    {"emplace_hint",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       return Results{
           position(t.map, t.map.emplace_hint(t.map.end(), key, value)),
           position(t.reference,
                    t.reference.emplace_hint(t.reference.end(), key, value))};
     }},
    {"try_emplace(key, value), and (key) without a value",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       auto [it, added] = value % 4 == 0 ? t.map.try_emplace(key)
                                         : t.map.try_emplace(key, value);
       auto [std_it, std_added] = value % 4 == 0
                                      ? t.reference.try_emplace(key)
                                      : t.reference.try_emplace(key, value);
       return Results{position(t.map, std::move(it)) + added_text(added),
                      position(t.reference, std_it) + added_text(std_added)};
     }},
    {"try_emplace(hint, key, value)",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       return Results{
           position(t.map, t.map.try_emplace(t.map.begin(), key, value)),
           position(t.reference,
                    t.reference.try_emplace(t.reference.begin(), key, value))};
     }},
    {"insert(first, last) and insert(initializer_list), a key repeated",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       const std::vector<Entry> entries = {
           {key, value}, {key + 1, value + 1}, {key, value + 2}};
       if (value % 2 == 0) {
         t.map.insert(entries.begin(), entries.end());
         t.reference.insert(entries.begin(), entries.end());
       } else {
         t.map.insert({{key + 2, value}, {key, value + 3}});
         t.reference.insert({{key + 2, value}, {key, value + 3}});
       }
       return Results{position(t.map, t.map.lower_bound(key)),
                      position(t.reference, t.reference.lower_bound(key))};
     }},
    {"insert_or_assign",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       return Results{
           added_text(t.map.insert_or_assign(key, value)),
           added_text(t.reference.insert_or_assign(key, value).second)};
     }},
    {"insert_or_assign(hint, key, value)",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       return Results{position(t.map, t.map.insert_or_assign(
                                          t.map.lower_bound(key), key, value)),
                      position(t.reference,
                               t.reference.insert_or_assign(
                                   t.reference.lower_bound(key), key, value))};
     }},
    {"erase(key)",
     [](Twin &t, Twin &, uint64_t key, uint64_t) {
       return Results{std::to_string(t.map.erase(key)),
                      std::to_string(t.reference.erase(key))};
     }},
    {"erase(iterator) at lower_bound",
     [](Twin &t, Twin &, uint64_t key, uint64_t) {
       auto it = t.map.lower_bound(key);
       auto std_it = t.reference.lower_bound(key);
       if (std_it == t.reference.end()) {
         return Results{entry_text(t.map, it), "end"};
       }
       return Results{position(t.map, t.map.erase(it)),
                      position(t.reference, t.reference.erase(std_it))};
     }},
    {"erase(first, last) over a few keys",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       // last is end() near the top of the key range, where key + span wraps.
       const uint64_t span = value % 8;
       const bool to_end = key > kMax - span || value % 16 == 15;
       auto last = to_end ? t.map.end() : t.map.lower_bound(key + span);
       auto std_last =
           to_end ? t.reference.end() : t.reference.lower_bound(key + span);
       return Results{
           position(t.map, t.map.erase(t.map.lower_bound(key), last)),
           position(t.reference,
                    t.reference.erase(t.reference.lower_bound(key), std_last))};
     }},
    {"erase_if over a few keys",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       const uint64_t last = key + std::min(value % 16, kMax - key);
       const auto chosen = [key, last](const auto &entry) {
         return entry.first >= key && entry.first <= last &&
                entry.second % 2 == 0;
       };
       return Results{std::to_string(erase_if(t.map, chosen)),
                      std::to_string(std::erase_if(t.reference, chosen))};
     }},
    {"count, contains, find and at",
     [](Twin &t, Twin &, uint64_t key, uint64_t) {
       const auto lookups = [key](const auto &map) {
         std::string text = std::to_string(map.count(key)) +
                            (map.contains(key) ? " contained " : " absent ");
         try {
           text += std::to_string(map.at(key));
         } catch (const std::out_of_range &) {
           text += "out_of_range";
         }
         return text;
       };
       const std::optional<uint64_t> found = t.map.find(key);
       const auto std_found = t.reference.find(key);
       return Results{
           lookups(t.map) + " " + (found ? std::to_string(*found) : "none"),
           lookups(t.reference) + " " +
               (std_found != t.reference.end()
                    ? std::to_string(std_found->second)
                    : "none")};
     }},
    {"equal_range",
     [](Twin &t, Twin &, uint64_t key, uint64_t) {
       auto [first, last] = t.map.equal_range(key);
       auto [std_first, std_last] = t.reference.equal_range(key);
       return Results{position(t.map, std::move(first)) + "; " +
                          position(t.map, std::move(last)),
                      position(t.reference, std_first) + "; " +
                          position(t.reference, std_last)};
     }},
    {"lower_bound and upper_bound",
     [](Twin &t, Twin &, uint64_t key, uint64_t) {
       return Results{position(t.map, t.map.lower_bound(key)) + "; " +
                          position(t.map, t.map.upper_bound(key)),
                      position(t.reference, t.reference.lower_bound(key)) +
                          "; " +
                          position(t.reference, t.reference.upper_bound(key))};
     }},
    {"reverse_iterator from an iterator, and its base",
     [](Twin &t, Twin &, uint64_t key, uint64_t value) {
       const auto walk = [key, value](const auto &map, auto reverse) {
         std::string text = "base " + entry_text(map, reverse.base());
         for (uint64_t i = 0; i < value % 5 && reverse != map.rend(); ++i) {
           const auto [entry_key, entry_value] = *reverse++;
           // Appended in two steps: GCC 12 warns (-Wrestrict) of a
           // temporary's operator+ here, wrongly.
           text += ' ';
           text += std::to_string(entry_key);
         }
         if (reverse != map.rbegin()) {
           --reverse;
           text += ", back to " + std::to_string((*reverse).first);
         }
         (void)key;
         return text;
       };
       return Results{
           walk(t.map, BPTreeMap::reverse_iterator(t.map.lower_bound(key))),
           walk(t.reference,
                std::make_reverse_iterator(t.reference.lower_bound(key)))};
     }},
    {"std::prev(end()) and rbegin()",
     [](Twin &t, Twin &, uint64_t, uint64_t) {
       if (t.reference.empty()) {
         return Results{t.map.rbegin() == t.map.rend() ? "empty" : "not",
                        "empty"};
       }
       return Results{position(t.map, std::prev(t.map.end())) + "; " +
                          entry_text(t.map, t.map.rbegin().base()) + " " +
                          std::to_string((*t.map.rbegin()).first),
                      position(t.reference, std::prev(t.reference.end())) +
                          "; " +
                          entry_text(t.reference, t.reference.rbegin().base()) +
                          " " + std::to_string(t.reference.rbegin()->first)};
     }},
    {"swap with the spare, as a member and found by ADL",
     [](Twin &t, Twin &spare, uint64_t, uint64_t value) {
       if (value % 2 == 0) {
         t.map.swap(spare.map);
       } else {
         swap(t.map, spare.map);
       }
       t.reference.swap(spare.reference);
       return Results{std::to_string(t.map.size()),
                      std::to_string(t.reference.size())};
     }},
    {"==, != and <=> with the spare",
     [](Twin &t, Twin &spare, uint64_t, uint64_t) {
       const auto compare = [](const auto &a, const auto &b) {
         const auto order = a <=> b;
         return std::string(a == b ? "==" : "") + (a != b ? "!=" : "") +
                (order < 0   ? "<"
                 : order > 0 ? ">"
                             : "=") +
                (a < b ? " less" : "") + (a >= b ? " not less" : "");
       };
       return Results{compare(t.map, spare.map),
                      compare(t.reference, spare.reference)};
     }},
    {"clear, now and then",
     [](Twin &t, Twin &, uint64_t, uint64_t value) {
       if (value % 8 == 0) {
         t.map.clear();
         t.reference.clear();
       }
       return Results{std::to_string(t.map.size()),
                      std::to_string(t.reference.size())};
     }},
};

// Both directions over the whole map: the model check (verify, ascending
// iteration, find, stats), then descending from rbegin(), back from end() by
// --, and through std::reverse_iterator.
void expect_same_entries(const Twin &t) {
  EXPECT_EQ(bptree_model_difference(t.map, t.reference), "");
  const std::vector<Entry> descending(t.reference.rbegin(), t.reference.rend());
  EXPECT_EQ(std::vector<Entry>(t.map.rbegin(), t.map.rend()), descending);
  std::vector<Entry> stepped_back;
  for (auto it = t.map.end(); it != t.map.begin();) {
    stepped_back.push_back(*--it);
  }
  EXPECT_EQ(stepped_back, descending);
  EXPECT_EQ(std::vector<Entry>(std::make_reverse_iterator(t.map.end()),
                               std::make_reverse_iterator(t.map.begin())),
            descending);
  EXPECT_EQ(t.map.empty(), t.reference.empty());
}

// Every member above, drawn at random with keys from a range of a few
// hundred (so that most calls meet stored keys) and the extremes, on twins at
// each order; both directions of iteration are compared every 100 calls.
TEST(BPTreeMap, EachMemberAgreesWithStdMap) {
  for (int order : {1, 2, 3, 64}) {
    for (uint32_t seed : {1u, 2u}) {
      SCOPED_TRACE(testing::Message()
                   << "order " << order << ", seed " << seed);
      std::mt19937_64 random(seed);
      Twin twin{BPTreeMap(order), {}};
      Twin spare{BPTreeMap(3), {}};
      for (uint64_t key = 100; key < 110; ++key) {
        spare.map.insert_or_assign(key, key);
        spare.reference[key] = key;
      }
      constexpr int kCalls = 3000;
      for (int call = 0; call < kCalls; ++call) {
        uint64_t key = random() % 400;
        if (random() % 32 == 0) key = kMax - random() % 3;
        const uint64_t value = random();
        const Member &member = kMembers[random() % std::size(kMembers)];
        SCOPED_TRACE(testing::Message()
                     << "call " << call << ": " << member.name << ", key "
                     << key << ", value " << value);
        const Results results = member.apply(twin, spare, key, value);
        ASSERT_EQ(results.first, results.second);
        ASSERT_EQ(twin.map.size(), twin.reference.size());
        if (call % 100 == 0 || call == kCalls - 1) {
          expect_same_entries(twin);
          expect_same_entries(spare);
          if (HasFailure()) return;
        }
      }
    }
  }
}

TEST(BPTreeMap, ConstructsFromAListOrARange) {
  const BPTreeMap listed({{5, 50}, {1, 10}, {5, 55}}, 2);
  EXPECT_EQ(entries_of(listed), (std::vector<Entry>{{1, 10}, {5, 50}}));
  EXPECT_EQ(listed.order(), 2);
  const BPTreeMap copied(listed.rbegin(), listed.rend(), 1);
  EXPECT_EQ(copied, listed);
  EXPECT_EQ(copied.order(), 1);
  const BPTreeMap defaulted = {{7, 70}};
  EXPECT_EQ(defaulted.order(), 64);
  EXPECT_EQ(defaulted.at(7), 70u);
  EXPECT_TRUE(listed.key_comp()(1, 2));
  EXPECT_TRUE(listed.value_comp()({1, 99}, {2, 0}));
  EXPECT_FALSE(listed.value_comp()({1, 99}, {1, 0}));
  EXPECT_GT(listed.max_size(), size_t{1} << 40);
}

// Each way of swapping exchanges the orders with the trees: the order is the
// one a cleared map's new tree gets.
TEST(BPTreeMap, SwapExchangesTreesAndOrders) {
  const struct {
    const char *name;
    void (*swap_maps)(BPTreeMap &, BPTreeMap &);
  } cases[] = {
      {"member", [](BPTreeMap &a, BPTreeMap &b) { a.swap(b); }},
      {"found by ADL",
       [](BPTreeMap &a, BPTreeMap &b) {
         using std::swap;
         swap(a, b);
       }},
      {"std::ranges::swap",
       [](BPTreeMap &a, BPTreeMap &b) { std::ranges::swap(a, b); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    BPTreeMap small({{1, 10}}, 1);
    BPTreeMap large({{2, 20}, {3, 30}}, 64);
    c.swap_maps(small, large);
    EXPECT_EQ(entries_of(small), (std::vector<Entry>{{2, 20}, {3, 30}}));
    EXPECT_EQ(entries_of(large), (std::vector<Entry>{{1, 10}}));
    EXPECT_EQ(small.order(), 64);
    EXPECT_EQ(large.order(), 1);
    large.clear();
    large.insert({{4, 40}, {5, 50}, {6, 60}});
    EXPECT_EQ(large.stats().height, 2);  // order 1: a leaf holds 2
  }
}

// The orders of the trees take no part in comparison; values do, after keys.
TEST(BPTreeMap, ComparesEntriesAsStdMap) {
  const struct {
    const char *name;
    std::vector<Entry> a;
    std::vector<Entry> b;
    std::strong_ordering expected;
  } cases[] = {
      {"both empty", {}, {}, std::strong_ordering::equal},
      {"a prefix", {{1, 1}}, {{1, 1}, {2, 2}}, std::strong_ordering::less},
      {"a smaller value at the same key",
       {{1, 1}, {2, 1}},
       {{1, 1}, {2, 2}},
       std::strong_ordering::less},
      {"a smaller key decides before the values",
       {{1, 9}, {3, 0}},
       {{2, 0}},
       std::strong_ordering::less},
      {"the top bit is large, not negative",
       {{kMax, 0}},
       {{1, 0}},
       std::strong_ordering::greater},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const BPTreeMap a(c.a.begin(), c.a.end(), 1);
    const BPTreeMap b(c.b.begin(), c.b.end(), 64);
    EXPECT_EQ(a <=> b, c.expected);
    EXPECT_EQ(b <=> a, 0 <=> (a <=> b));
    EXPECT_EQ(a == b, c.expected == 0);
    EXPECT_EQ(
        Reference(c.a.begin(), c.a.end()) <=> Reference(c.b.begin(), c.b.end()),
        c.expected);
  }
}

// The usual std::map loop that erases while it walks, and a reverse walk that
// ends in the floor query's answer.
TEST_F(BPTreeMapWalk, ErasesWhileWalkingAndWalksBack) {
  for (auto it = map_.begin(); it != map_.end();) {
    it = (*it).first % 20 == 0 ? map_.erase(it) : std::next(it);
  }
  std::vector<uint64_t> keys;
  for (auto it = map_.rbegin(); it != map_.rend(); ++it) {
    keys.push_back((*it).first);
  }
  EXPECT_EQ(keys, (std::vector<uint64_t>{190, 170, 150, 130, 110, 90, 70, 50,
                                         30, 10}));
  // The greatest key below 100, and the last key, by stepping back.
  EXPECT_EQ((*std::prev(map_.lower_bound(100))).first, 90u);
  EXPECT_EQ((*std::prev(map_.end())).first, 190u);
  EXPECT_EQ(map_.lower_bound(5), map_.begin());
}

// Each constructor that takes no order gives the map kRecommendedOrder, and
// empty braces make an empty map wherever std::map's would.
TEST(BPTreeMap, ConstructorsWithoutAnOrderTakeTheRecommendedOne) {
  const std::vector<Entry> entries = {{3, 30}, {1, 10}};
  BPTreeMap assigned = {};
  const BPTreeMap defaulted;
  const BPTreeMap returned = made_by_return_braces();
  const BPTreeMap listed = {{1, 10}, {3, 30}};
  const BPTreeMap ranged(entries.begin(), entries.end());
  const struct {
    const char *name;
    const BPTreeMap &map;
    size_t size;
  } cases[] = {
      {"= {}", assigned, 0},      {"default", defaulted, 0},
      {"return {}", returned, 0}, {"a list", listed, 2},
      {"a range", ranged, 2},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.map.order(), kRecommendedOrder);
    EXPECT_EQ(c.map.size(), c.size);
    EXPECT_TRUE(c.map.verify());
  }
  EXPECT_EQ(ranged, listed);
  EXPECT_EQ(size_of_argument({}), 0u);
  EXPECT_EQ(size_of_argument({{1, 10}, {2, 20}, {1, 30}}), 2u);
  EXPECT_TRUE(assigned.insert_or_assign(1, 1));
}

// Assigning a list replaces every entry and keeps the map's order, as
// std::map keeps its comparator; empty braces empty it.
TEST(BPTreeMap, AssigningAListReplacesTheEntriesAndKeepsTheOrder) {
  BPTreeMap map({{5, 50}, {6, 60}, {7, 70}}, 2);
  Reference reference = {{5, 50}, {6, 60}, {7, 70}};
  map = {{1, 1}, {2, 1}, {1, 9}};
  reference = {{1, 1}, {2, 1}, {1, 9}};
  EXPECT_EQ(map.order(), 2);
  EXPECT_EQ(bptree_model_difference(map, reference), "");
  map = {};
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.order(), 2);
  // Order 2 holds four keys in a leaf: a fifth grows the tree.
  map = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}};
  EXPECT_EQ(map.stats().height, 2);
  BPTreeMap moved_from(2);
  BPTreeMap target = std::move(moved_from);
  moved_from = {{8, 80}};
  EXPECT_EQ(entries_of(moved_from), (std::vector<Entry>{{8, 80}}));
  EXPECT_EQ(moved_from.order(), 2);
}

// Move assignment takes the tree, its size and its order, leaving the source
// empty, with no tree, at its own order's next tree.
TEST(BPTreeMap, MoveAssignmentTakesTheTreeWithItsSizeAndOrder) {
  BPTreeMap source(2);
  for (uint64_t key = 0; key < 50; ++key) source.insert_or_assign(key, key);
  BPTreeMap target({{1000, 1}}, 3);
  target = std::move(source);
  EXPECT_EQ(target.size(), 50u);
  EXPECT_EQ(target.order(), 2);
  EXPECT_EQ(target.find(49), 49u);
  EXPECT_FALSE(target.contains(1000));
  EXPECT_EQ(target.stats().entries, 50);
  EXPECT_EQ(source.size(), 0u);
  EXPECT_TRUE(source.empty());
  EXPECT_EQ(source.begin(), source.end());
  EXPECT_TRUE(source.insert_or_assign(7, 7));
  EXPECT_EQ(source.size(), 1u);
}

// The map's tree as bptree_print_dot draws it: equal texts, equal shapes.
std::string drawing_of(const BPTreeMap &map) {
  return written_to_stream([&](FILE *out) { map.print_dot(out); });
}

// A copy, made or assigned, holds the same entries at the same order in the
// same shape, and shares nothing: each changes alone afterwards. Copying a
// map that was moved from gives an empty map of its order.
TEST(BPTreeMap, CopiesTakeTheEntriesOrderAndShapeAndShareNothing) {
  for (int order : {1, 2, 64}) {
    SCOPED_TRACE(order);
    BPTreeMap source(order);
    for (uint64_t key = 0; key < 500; ++key)
      source.insert_or_assign(key * 7 % 503, key);
    for (uint64_t key = 0; key < 500; key += 3) source.erase(key);
    const std::vector<Entry> entries = entries_of(source);
    const std::string shape = drawing_of(source);

    BPTreeMap made(source);
    BPTreeMap assigned({{1, 1}, {2, 2}}, 3);
    assigned = source;
    for (const BPTreeMap *copy : {&made, &assigned}) {
      EXPECT_EQ(entries_of(*copy), entries);
      EXPECT_EQ(copy->size(), source.size());
      EXPECT_EQ(copy->order(), order);
      EXPECT_EQ(drawing_of(*copy), shape);
      EXPECT_TRUE(copy->verify());
    }
    made.insert_or_assign(100000, 1);
    assigned.clear();
    source.erase(1);
    EXPECT_EQ(entries_of(made).size(), entries.size() + 1);
    EXPECT_EQ(entries_of(source).size(), entries.size() - 1);
    EXPECT_TRUE(assigned.empty());

    // Self-assignment keeps everything.
    const std::vector<Entry> kept = entries_of(made);
    BPTreeMap &same = made;
    made = same;
    EXPECT_EQ(entries_of(made), kept);

    BPTreeMap moved = std::move(made);
    BPTreeMap of_moved(made);
    EXPECT_TRUE(of_moved.empty());
    EXPECT_EQ(of_moved.order(), order);
    EXPECT_TRUE(of_moved.insert_or_assign(5, 5));
    assigned = made;
    EXPECT_TRUE(assigned.empty());
    EXPECT_TRUE(assigned.insert_or_assign(6, 6));
    EXPECT_EQ(entries_of(moved), kept);
  }
}

// erase_if against std::erase_if: the entries at either end of the key range
// (0 among them, where the walk starts) and runs between, at an order of
// many levels and one of a single leaf.
TEST(BPTreeMap, EraseIfRemovesWhatThePredicateChooses) {
  using Predicate = bool (*)(const Entry &);
  const struct {
    const char *name;
    Predicate chosen;
  } cases[] = {
      {"every entry", [](const Entry &) { return true; }},
      {"none", [](const Entry &) { return false; }},
      {"key 0 alone", [](const Entry &e) { return e.first == 0; }},
      {"the largest key alone", [](const Entry &e) { return e.first == kMax; }},
      {"every other value", [](const Entry &e) { return e.second % 2 == 0; }},
      {"all but the ends",
       [](const Entry &e) { return e.first != 0 && e.first != kMax; }},
  };
  for (int order : {1, 64}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", order " << order);
      BPTreeMap map(order);
      Reference reference;
      for (uint64_t key : {uint64_t{0}, uint64_t{1}, kMax - 1, kMax}) {
        map.insert_or_assign(key, key / 3);
        reference[key] = key / 3;
      }
      for (uint64_t key = 10; key < 60; ++key) {
        map.insert_or_assign(key, key / 3);
        reference[key] = key / 3;
      }
      EXPECT_EQ(erase_if(map, c.chosen), std::erase_if(reference, c.chosen));
      EXPECT_EQ(bptree_model_difference(map, reference), "");
    }
  }
}

// Copy and move assignment between iterators at each kind of position (the
// first entry, one inside, the last, the end): the target then stands where
// its source stood and walks as it does, both ways, leaving the source where
// it was; a reverse iterator likewise.
TEST_F(BPTreeMapWalk, AnAssignedIteratorStandsWhereItsSourceStood) {
  Reference reference;
  for (const auto &[key, value] : map_) reference[key] = value;
  const uint64_t starts[] = {0, 55, 190, 200};
  for (uint64_t from : starts) {
    for (uint64_t to : starts) {
      SCOPED_TRACE(testing::Message() << "from " << from << " to " << to);
      const std::string expected =
          position(reference, reference.lower_bound(to));
      const BPTreeMap::iterator source = map_.lower_bound(to);
      BPTreeMap::iterator copied = map_.lower_bound(from);
      copied = source;
      EXPECT_EQ(position(map_, copied), expected);
      BPTreeMap::iterator moved = map_.lower_bound(from);
      moved = BPTreeMap::iterator(source);
      EXPECT_EQ(position(map_, moved), expected);
      if (to != 200) {
        ++copied;
        ++moved;
      }
      EXPECT_EQ(position(map_, source), expected);

      const auto expected_reverse =
          std::make_reverse_iterator(reference.lower_bound(to));
      const BPTreeMap::reverse_iterator reverse_source(source);
      BPTreeMap::reverse_iterator reverse(map_.lower_bound(from));
      reverse = reverse_source;
      EXPECT_EQ(reverse.base(), source);
      if (expected_reverse != reference.rend()) {
        EXPECT_EQ(Entry(*reverse), Entry(*expected_reverse));
        EXPECT_EQ(std::next(reverse) == map_.rend(),
                  std::next(expected_reverse) == reference.rend());
      } else {
        EXPECT_EQ(reverse, map_.rend());
      }
    }
  }
  // Into singular iterators, from those of a map changed since it was made:
  // the targets take the map and its generation with the position.
  const BPTreeMap::iterator source = map_.lower_bound(180);
  BPTreeMap::iterator copied;
  copied = source;
  BPTreeMap::iterator moved;
  moved = map_.lower_bound(180);
  for (const BPTreeMap::iterator *it : {&copied, &moved}) {
    EXPECT_EQ(*it, source);
    EXPECT_EQ(std::distance(*it, map_.end()), 2);
  }
}

// Copies made at every entry and at either end walk apart: the original on
// ahead through the end, the copy back through the first entry; and a
// std::reverse_iterator over the map walks it as the map's own does.
TEST_F(BPTreeMapWalk, CopiesWalkApartBothWaysFromEveryPosition) {
  std::vector<BPTreeMap::iterator> positions;
  for (auto it = map_.begin();; ++it) {
    positions.push_back(it);
    if (it == map_.end()) break;
  }
  const std::vector<Entry> ascending = entries_of(map_);
  for (std::ptrdiff_t at = 0; at < std::ssize(positions); ++at) {
    SCOPED_TRACE(testing::Message() << "at " << at);
    BPTreeMap::iterator original = positions[static_cast<size_t>(at)];
    BPTreeMap::iterator copy = original;
    std::vector<Entry> ahead;
    std::vector<Entry> back;
    while (original != map_.end() || copy != map_.begin()) {
      if (original != map_.end()) ahead.push_back(*original++);
      if (copy != map_.begin()) back.push_back(*--copy);
    }
    EXPECT_EQ(ahead,
              std::vector<Entry>(ascending.begin() + at, ascending.end()));
    EXPECT_EQ(back,
              std::vector<Entry>(ascending.rend() - at, ascending.rend()));
  }
  EXPECT_TRUE(std::equal(std::make_reverse_iterator(map_.end()),
                         std::make_reverse_iterator(map_.begin()),
                         map_.rbegin(), map_.rend()));
}

// Iterators of both directions, and copies of them taken at random, stepped
// at random both ways beside std::map's, at orders whose leaves hold one or
// two entries and at order 64, whose iterators mostly step inside a leaf:
// every step that leaves a leaf, in either direction, from a copy without a
// cursor or from the end, against the reference.
template <typename MapIterator, typename ReferenceIterator>
void walk_beside(const BPTreeMap &map, MapIterator it, MapIterator end,
                 MapIterator begin, ReferenceIterator at,
                 ReferenceIterator reference_end,
                 ReferenceIterator reference_begin, std::mt19937_64 *random) {
  std::vector<std::pair<MapIterator, ReferenceIterator>> copies;
  for (int step = 0; step < 3000; ++step) {
    const uint64_t choice = (*random)() % 8;
    if (choice == 0) {
      copies.emplace_back(it, at);
    } else if (choice == 1 && !copies.empty()) {
      const size_t pick = (*random)() % copies.size();
      std::tie(it, at) = copies[pick];
      copies.erase(copies.begin() + static_cast<std::ptrdiff_t>(pick));
    } else if (choice < 5 && at != reference_end) {
      ++it;
      ++at;
    } else if (at != reference_begin) {
      --it;
      --at;
    }
    ASSERT_EQ(it == end, at == reference_end) << "step " << step;
    ASSERT_EQ(it == begin, at == reference_begin) << "step " << step;
    if (at != reference_end) {
      ASSERT_EQ(Entry(*it), Entry(at->first, at->second)) << "step " << step;
    }
  }
  (void)map;
}

TEST(BPTreeMap, IteratorsAndTheirCopiesStepAtRandomAsStdMap) {
  for (int order : {1, 2, 64}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    std::mt19937_64 random(static_cast<uint64_t>(order));
    BPTreeMap map(order);
    Reference reference;
    for (int i = 0; i < 2000; ++i) {
      const uint64_t key = random() % 100000;
      map.insert_or_assign(key, key * 3);
      reference[key] = key * 3;
    }
    walk_beside(map, map.begin(), map.end(), map.begin(), reference.cbegin(),
                reference.cend(), reference.cbegin(), &random);
    walk_beside(map, map.end(), map.end(), map.begin(), reference.cend(),
                reference.cend(), reference.cbegin(), &random);
    walk_beside(map, map.lower_bound(50000), map.end(), map.begin(),
                std::as_const(reference).lower_bound(50000), reference.cend(),
                reference.cbegin(), &random);
    walk_beside(map, map.rbegin(), map.rend(), map.rbegin(),
                reference.crbegin(), reference.crend(), reference.crbegin(),
                &random);
    walk_beside(map, map.rend(), map.rend(), map.rbegin(), reference.crend(),
                reference.crend(), reference.crbegin(), &random);
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define HAVE_ALLOCATOR_COUNT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HAVE_ALLOCATOR_COUNT 1
#endif
#endif

#ifdef HAVE_ALLOCATOR_COUNT
}  // namespace
// The sanitizer runtime's count of the bytes in live heap blocks (declared
// here: GCC ships no header for it).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
namespace {

// A copy of an iterator takes its leaf's entries and no cursor: copying,
// assigning and stepping a copy within its leaf allocate nothing, and the
// copy that steps out of the leaf walks on as the original does.
TEST(BPTreeMap, CopyingAnIteratorAllocatesNothing) {
  BPTreeMap map(64);
  for (uint64_t key = 0; key < 1000; ++key) map.insert_or_assign(key, key);
  BPTreeMap::iterator it = map.lower_bound(10);
  BPTreeMap::iterator assigned = map.end();
  const size_t before = __sanitizer_get_current_allocated_bytes();
  BPTreeMap::iterator copy = it;
  assigned = it;
  ++copy;
  BPTreeMap::iterator old = copy++;
  EXPECT_EQ(__sanitizer_get_current_allocated_bytes(), before);
  EXPECT_EQ((*old).first, 11u);
  EXPECT_EQ((*copy).first, 12u);
  EXPECT_EQ(std::ranges::distance(copy, map.end()), 988);
  EXPECT_EQ(std::ranges::distance(assigned, map.end()), 990);
  EXPECT_EQ((*it).first, 10u);
}
#endif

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
      {"decrement after an insert that kept the stored value",
       [](BPTreeMap &map) {
         map.insert({5, 1});
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { --it; }},
      {"erase at it after an erase_if that removed nothing",
       [](BPTreeMap &map) {
         erase_if(map, [](const Entry &) { return false; });
       },
       [](BPTreeMap &map, BPTreeMap::iterator &it) { map.erase(it); }},
      {"erase from it after try_emplace",
       [](BPTreeMap &map) { map.try_emplace(1000); },
       [](BPTreeMap &map, BPTreeMap::iterator &it) {
         map.erase(it, map.end());
       }},
      {"insert with it as the hint after emplace",
       [](BPTreeMap &map) { map.emplace(1000, 0); },
       [](BPTreeMap &map, BPTreeMap::iterator &it) {
         map.insert(it, {1, 1});
       }},
      {"dereference after a move assignment away",
       [](BPTreeMap &map) {
         BPTreeMap target(2);
         target = std::move(map);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"increment after a move assignment into its map",
       [](BPTreeMap &map) { map = BPTreeMap(2); },
       [](BPTreeMap &, BPTreeMap::iterator &it) { ++it; }},
      {"comparison after a list is assigned",
       [](BPTreeMap &map) {
         map = {{1, 1}};
       },
       [](BPTreeMap &map, BPTreeMap::iterator &it) {
         (void)(it == map.end());
       }},
      {"erase at it after a hinted insert_or_assign",
       [](BPTreeMap &map) { map.insert_or_assign(map.end(), 1000, 0); },
       [](BPTreeMap &map, BPTreeMap::iterator &it) { map.erase(it); }},
      {"a copy of it after insert",
       [](BPTreeMap &map) {
         map.insert({1000, 0});
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) {
         BPTreeMap::iterator copy = it;
         ++copy;
       }},
      {"dereference after its map was swapped by the other",
       [](BPTreeMap &map) {
         BPTreeMap other(2);
         other.swap(map);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      // Two changes: the count must not come back to where it stood.
      {"dereference after a move away and an insertion",
       [](BPTreeMap &map) {
         BPTreeMap target(std::move(map));
         map.insert_or_assign(1, 1);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"dereference after a move assignment away and an insertion",
       [](BPTreeMap &map) {
         BPTreeMap target(2);
         target = std::move(map);
         map.insert_or_assign(1, 1);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"dereference after a move assignment into its map and an insertion",
       [](BPTreeMap &map) {
         map = BPTreeMap(2);
         map.insert_or_assign(1, 1);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"dereference after a swap and an insertion",
       [](BPTreeMap &map) {
         BPTreeMap other(2);
         map.swap(other);
         map.insert_or_assign(1, 1);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"dereference after a swap by the other and an insertion",
       [](BPTreeMap &map) {
         BPTreeMap other(2);
         other.swap(map);
         map.insert_or_assign(1, 1);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"dereference after an insert and an insert_or_assign",
       [](BPTreeMap &map) {
         map.insert({1000, 0});
         map.insert_or_assign(1001, 0);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) { (void)*it; }},
      {"a reverse iterator made from it after a swap",
       [](BPTreeMap &map) {
         BPTreeMap other(2);
         map.swap(other);
       },
       [](BPTreeMap &, BPTreeMap::iterator &it) {
         BPTreeMap::reverse_iterator reverse(it);
       }},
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
  // A reverse iterator is checked as the forward one is.
  EXPECT_DEATH(
      {
        BPTreeMap map({{1, 1}, {2, 2}, {3, 3}}, 1);
        BPTreeMap::reverse_iterator reverse = map.rbegin();
        map.erase(map.begin(), std::next(map.begin()));
        ++reverse;
      },
      "BPTreeMap iterator used after its map was changed");
#endif
}

// Each misuse that the iterators' and members' preconditions name stops the
// instrumented build with the message that names it.
TEST(BPTreeMapDeathTest, MisusedIteratorsFailAnAssertion) {
#ifdef NDEBUG
  GTEST_SKIP() << "the checks are compiled out under NDEBUG";
#else
  const struct {
    const char *name;
    void (*misuse)(BPTreeMap &map, BPTreeMap &other);
    const char *message;
  } cases[] = {
      {"dereference of end()",
       [](BPTreeMap &map, BPTreeMap &) { (void)*map.end(); },
       "dereferenced at the end"},
      {"dereference of rend()",
       [](BPTreeMap &map, BPTreeMap &) { (void)*map.rend(); },
       "dereferenced at the end"},
      {"increment of end()",
       [](BPTreeMap &map, BPTreeMap &) {
         auto it = map.end();
         ++it;
       },
       "advanced past the end"},
      {"decrement of begin()",
       [](BPTreeMap &map, BPTreeMap &) {
         auto it = map.begin();
         --it;
       },
       "stepped back from the first entry"},
      {"decrement of rbegin()",
       [](BPTreeMap &map, BPTreeMap &) {
         auto it = map.rbegin();
         --it;
       },
       "stepped back from the first entry"},
      {"decrement of a moved-from map's end()",
       [](BPTreeMap &map, BPTreeMap &) {
         BPTreeMap target = std::move(map);
         auto it = map.end();
         --it;
       },
       "stepped back from the first entry"},
      {"comparison across maps",
       [](BPTreeMap &map, BPTreeMap &other) {
         (void)(map.begin() == other.begin());
       },
       "compared with an iterator of another map"},
      {"erase at end()",
       [](BPTreeMap &map, BPTreeMap &) { map.erase(map.end()); },
       "given end()"},
      {"erase at another map's iterator",
       [](BPTreeMap &map, BPTreeMap &other) { map.erase(other.begin()); },
       "given an iterator of another map"},
      {"a hint of another map",
       [](BPTreeMap &map, BPTreeMap &other) {
         map.insert_or_assign(other.begin(), 1, 1);
       },
       "given an iterator of another map"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_DEATH(
        {
          BPTreeMap map({{1, 1}, {2, 2}, {3, 3}}, 1);
          BPTreeMap other({{1, 1}}, 1);
          c.misuse(map, other);
        },
        c.message);
  }
#endif
}

}  // namespace

namespace {

// find_batch against the map's own find, key by key: every stored key, its
// neighbours and random keys, in counts around the C call's parts of 256, at
// orders 1, 2 and 64, before and after the map changes; a map with no tree
// (moved from) finds nothing; too few values is refused before any lookup.
TEST(BPTreeMap, FindBatchAgreesWithFind) {
  for (int order : {1, 2, 64}) {
    SCOPED_TRACE(testing::Message() << "order " << order);
    std::mt19937_64 random(static_cast<uint64_t>(order) + 7);
    BPTreeMap map(order);
    for (int i = 0; i < 3000; ++i)
      map.insert_or_assign(random() % 20000, static_cast<uint64_t>(i));
    for (int change = 0; change < 2; ++change) {
      std::vector<uint64_t> keys = {0, kMax};
      for (const auto [key, value] : map) {
        keys.insert(keys.end(), {key, key + 1, key - 1});
      }
      for (int i = 0; i < 100; ++i) keys.push_back(random() % 20000);
      std::shuffle(keys.begin(), keys.end(), random);
      for (size_t count : {size_t{0}, size_t{1}, size_t{255}, size_t{256},
                           size_t{257}, keys.size()}) {
        std::vector<std::optional<uint64_t>> values(count + 1, 99);
        size_t found = 0;
        ASSERT_EQ(map.find_batch(std::span(keys.data(), count), values), [&] {
          for (size_t i = 0; i < count; ++i) {
            found += map.find(keys[i]).has_value() ? 1U : 0U;
          }
          return found;
        }());
        for (size_t i = 0; i < count; ++i) {
          ASSERT_EQ(values[i], map.find(keys[i])) << keys[i];
        }
        EXPECT_EQ(values[count], 99u);  // past the keys' count: untouched
      }
      for (uint64_t key = 0; key < 20000; key += 3) map.erase(key);
      for (int i = 0; i < 500; ++i) map.insert_or_assign(random() % 30000, 5);
    }
    std::vector<std::optional<uint64_t>> too_few(2);
    const std::vector<uint64_t> three = {1, 2, 3};
    EXPECT_THROW(map.find_batch(three, too_few), std::invalid_argument);
    EXPECT_EQ(too_few[0], std::nullopt);
    BPTreeMap taken = std::move(map);
    std::vector<std::optional<uint64_t>> none(3, 1);
    EXPECT_EQ(map.find_batch(three, none), 0u);  // NOLINT: moved from
    EXPECT_EQ(none, std::vector<std::optional<uint64_t>>(3));
  }
}

}  // namespace
