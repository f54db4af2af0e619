// Both interfaces of the index, through the installed spelling of its
// headers. Exits with 0 iff every result is the expected one.
#include <directory_index/BPTreeMap.h>
#include <directory_index/bptree.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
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
  return ok && map.size() == 99 && sum == 96 + 97 + 98 + 99 + 100 &&
         above_95 == 5;
}

}  // namespace

int main() {
  const bool c_ok = c_style();
  const bool map_ok = cpp_map();
  std::printf("C-style API: %s, BPTreeMap: %s\n", c_ok ? "ok" : "FAILED",
              map_ok ? "ok" : "FAILED");
  return c_ok && map_ok ? 0 : 1;
}
