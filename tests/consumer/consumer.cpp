// Both interfaces of the index, through the installed spelling of its
// headers. Exits with 0 iff every result is the expected one.
//
// Before them come the consumer's own Array.h and the plain include guards a
// consumer's headers may well define: the index's guards are its own, so
// every one of its headers is still read (were one skipped, its names would
// be undeclared below and this would not compile).
#include "Array.h"
#define BPTREE_H_
#define BPTREE_MAP_H_
#define DIRECTORY_H_
#define DIRECTORY_RECORD_H_
#define SORTED_ARRAY_H_

#include <directory_index/Array.h>
#include <directory_index/BPTreeMap.h>
#include <directory_index/Directory.h>
#include <directory_index/DirectoryRecord.h>
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <map>
#include <utility>

namespace {

bool c_style() {
  BPTreeNode *index = bptree_init(16);
  for (uint64_t key = 1; key <= 100; ++key) bptree_insert(index, key, key * 10);
  uint64_t value = 0;
  bool ok = bptree_search(index, 42, &value) && value == 420;

  uint64_t sum = 0;
  BPTreeCursor *cursor = BPTreeCursor_init(index, 91);  // keys >= 91
  for (uint64_t key; BPTreeCursor_next(cursor, &key, nullptr);) sum += key;
  BPTreeCursor_destroy(&cursor);
  ok = ok && sum == 91 + 92 + 93 + 94 + 95 + 96 + 97 + 98 + 99 + 100;

  // The greatest key below 50, and the last two keys walking back.
  uint64_t below = 0;
  cursor = BPTreeCursor_init(index, 50);
  ok = ok && BPTreeCursor_prev(cursor, &below, nullptr) && below == 49;
  BPTreeCursor_destroy(&cursor);
  uint64_t last = 0;
  uint64_t before_last = 0;
  cursor = BPTreeCursor_init_last(index);
  ok = ok && BPTreeCursor_prev(cursor, &last, nullptr) &&
       BPTreeCursor_prev(cursor, &before_last, nullptr) && last == 100 &&
       before_last == 99;
  BPTreeCursor_destroy(&cursor);

  bptree_destroy(&index);
  return ok;
}

bool cpp_map() {
  BPTreeMap map;  // order 64
  for (uint64_t key = 1; key <= 100; ++key) map.insert_or_assign(key, key * 10);
  bool ok = map.find(42) == 420u && map.erase(42) == 1 && !map.contains(42);

  uint64_t sum = 0;
  for (const auto &[key, value] : map) {
    if (key > 95) sum += key;
  }
  const auto above_95 = std::ranges::count_if(
      map, [](const std::pair<uint64_t, uint64_t> &entry) {
        return entry.first > 95;
      });
  ok =
      ok && map.size() == 99 && sum == 96 + 97 + 98 + 99 + 100 && above_95 == 5;

  // std::map's vocabulary: insertion that keeps a stored value, at, count,
  // equal_range, erase at an iterator, reverse walks, erase_if by ADL, swap
  // and comparison.
  const auto [kept, added] = map.insert({7, 1});
  ok = ok && !added && (*kept).second == 70 && map.try_emplace(42, 1).second &&
       map.at(42) == 1 && map.count(43) == 1;
  auto [first, past] = map.equal_range(43);
  ok = ok && std::next(first) == past;
  ok = ok && (*map.erase(first)).first == 44 && !map.contains(43);
  ok = ok && (*std::prev(map.end())).first == 100 &&
       (*map.rbegin()).first == 100 &&
       (*std::prev(map.lower_bound(43))).first == 42;
  uint64_t descending = 0;
  for (auto it = map.rbegin(); it != map.rend() && (*it).first > 97; ++it) {
    descending = descending * 1000 + (*it).first;
  }
  ok = ok && descending == 100099098;
  ok = ok && erase_if(map, [](const std::pair<uint64_t, uint64_t> &entry) {
               return entry.first % 2 == 0;
             }) == 50;
  BPTreeMap odd(16);
  for (uint64_t key = 1; key <= 100; key += 2) odd.insert({key, key * 10});
  ok = ok && map != odd;
  odd.erase(43);
  ok = ok && map == odd && (map <=> odd) == 0;
  odd.insert_or_assign(1, 0);
  ok = ok && odd < map;
  swap(map, odd);
  ok = ok && map.find(1) == 0u && odd.find(1) == 10u;
  // The elements are std::map's: the two compare element by element.
  const std::map<uint64_t, uint64_t> model(odd.begin(), odd.end());
  return ok && std::ranges::equal(odd, model);
}

// A name from each header whose guard a consumer's header shares, beside
// the consumer's own ConsumerArray.
bool guards_apart() {
  ConsumerArray own = {{3, 5, 8}};
  uint64_t keys[3] = {3, 5, 8};
  bool ok = lower_bound(3, keys, 5) == 1 && own.items[1] == 5;

  IntegerArray *array = IntegerArray_init(2);
  IntegerArray_append(array, 7);
  ok = ok && array->size == 1;
  IntegerArray_destroy(&array);

  Directory *directory = Directory_init();
  ok = ok &&
       Directory_insert(
           directory,
           DirectoryRecord_init("555-0100", "Ada", "Byron", 1815, 12, 10)) &&
       directory->records_length == 1;
  Directory_destroy(&directory);
  return ok && array == nullptr && directory == nullptr;
}

}  // namespace

int main() {
  const bool c_ok = c_style();
  const bool map_ok = cpp_map();
  const bool guards_ok = guards_apart();
  std::printf("C-style API: %s, BPTreeMap: %s, include guards: %s\n",
              c_ok ? "ok" : "FAILED", map_ok ? "ok" : "FAILED",
              guards_ok ? "ok" : "FAILED");
  return c_ok && map_ok && guards_ok ? 0 : 1;
}
