// BPTreeMap: the index as a C++ ordered map, beside std::map.
#include <directory_index/BPTreeMap.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>

int main() {
  BPTreeMap index;  // order kRecommendedOrder
  std::map<uint64_t, uint64_t> model;
  for (uint64_t key = 1; key <= 1000; ++key) {
    index.insert_or_assign(key * 7 % 1009, key);
    model.insert_or_assign(key * 7 % 1009, key);
  }
  index.erase(14);
  model.erase(14);
  // The map's elements compare with std::map's.
  std::printf("same entries as std::map: %s\n",
              std::ranges::equal(index, model) ? "yes" : "no");
  if (auto value = index.find(700))
    std::printf("700 -> %llu\n", static_cast<unsigned long long>(*value));
  try {
    BPTreeMap too_large(kMaxOrder + 1);
  } catch (const std::invalid_argument &error) {
    std::printf("refused: %s\n", error.what());
  }
  return 0;
}
