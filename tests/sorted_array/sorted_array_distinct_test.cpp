#include <directory_index/sorted_array.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kTopBit = uint64_t{1} << 63;
constexpr uint64_t kAllBits = ~uint64_t{0};

// Where a strictly ascending array lies in the key space. The places next to
// 0, 2^63 and 2^64 - 1 are where a signed compare, or an unsigned one that
// wraps, gives a wrong count.
enum class Region { kNearZero, kAcrossTopBit, kNearMaximum, kSpread };

const Region kRegions[] = {Region::kNearZero, Region::kAcrossTopBit,
                           Region::kNearMaximum, Region::kSpread};

// length distinct keys, ascending, in region, with gaps of 1 to 3 (so that
// the probes between two keys exist) except in kSpread.
std::vector<uint64_t> ascending_keys(int length, Region region,
                                     std::mt19937_64 *random) {
  std::vector<uint64_t> keys;
  if (region == Region::kSpread) {
    while (static_cast<int>(keys.size()) < length) {
      while (static_cast<int>(keys.size()) < length)
        keys.push_back((*random)());
      std::sort(keys.begin(), keys.end());
      keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    }
    return keys;
  }
  if (length == 0) return keys;
  std::vector<uint64_t> gaps(static_cast<size_t>(length));
  uint64_t span = 0;
  for (uint64_t &gap : gaps) span += gap = 1 + (*random)() % 3;
  uint64_t key = 0;
  switch (region) {
    case Region::kNearZero:
      key = 0;
      break;
    case Region::kAcrossTopBit:
      key = kTopBit - span / 2;
      break;
    default:  // the last key is 2^64 - 1
      key = kAllBits - (span - gaps[0]);
      break;
  }
  for (int i = 0; i < length; ++i) {
    keys.push_back(key);
    if (i + 1 < length) key += gaps[static_cast<size_t>(i) + 1];
  }
  return keys;
}

// Every key, each one's neighbours, and the extremes: each position of the
// answer, 0 ... length, is reached.
std::vector<uint64_t> probes_for(const std::vector<uint64_t> &keys) {
  std::vector<uint64_t> probes = {
      0, 1, kTopBit - 1, kTopBit, kTopBit + 1, kAllBits - 1, kAllBits};
  for (uint64_t key : keys) {
    probes.push_back(key - 1);
    probes.push_back(key);
    probes.push_back(key + 1);
  }
  return probes;
}

class SortedArrayLowerBoundDistinct
    : public testing::TestWithParam<SortedArraySearchPath> {
 protected:
  void SetUp() override {
    if (!sorted_array_search_path_supported(GetParam())) {
      GTEST_SKIP() << "this CPU cannot run "
                   << sorted_array_search_path_name(GetParam());
    }
    saved_ = sorted_array_search_path();
    ASSERT_TRUE(sorted_array_use_search_path(GetParam()));
    ASSERT_EQ(sorted_array_search_path(), GetParam());
  }
  void TearDown() override {
    if (sorted_array_search_path_supported(GetParam())) {
      sorted_array_use_search_path(saved_);
    }
  }

  // Checks the primitive against lower_bound on every probe of keys, the
  // array exactly as long as its keys, so that a read past its end is a heap
  // overflow for the sanitizer.
  static void expect_lower_bound(std::vector<uint64_t> keys,
                                 const std::string &what) {
    keys.shrink_to_fit();
    const int length = static_cast<int>(keys.size());
    uint64_t *array = length == 0 ? nullptr : keys.data();
    for (uint64_t probe : probes_for(keys)) {
      ASSERT_EQ(sorted_array_lower_bound_distinct(length, array, probe),
                lower_bound(length, array, probe))
          << what << ", length " << length << ", value " << probe;
    }
  }

 private:
  SortedArraySearchPath saved_ = SortedArraySearchPath::kPortable;
};

TEST_P(SortedArrayLowerBoundDistinct, MatchesLowerBoundOnEveryShortLength) {
  std::mt19937_64 random(17);
  for (Region region : kRegions) {
    for (int length = 0; length <= 256; ++length) {
      expect_lower_bound(ascending_keys(length, region, &random),
                         "region " + std::to_string(static_cast<int>(region)));
    }
  }
}

TEST_P(SortedArrayLowerBoundDistinct, MatchesLowerBoundOnLongArrays) {
  std::mt19937_64 random(18);
  for (Region region : kRegions) {
    for (int length : {257, 511, 512, 513, 1000, 4095, 4096, 10007}) {
      expect_lower_bound(ascending_keys(length, region, &random),
                         "region " + std::to_string(static_cast<int>(region)));
    }
  }
}

// A window of the count holds keys on both sides of 2^63: the AVX2 path's
// sign flip has to order them as unsigned.
TEST_P(SortedArrayLowerBoundDistinct, CountsAcrossTheTopBitWithinOneWindow) {
  const std::vector<uint64_t> keys = {
      0,       1,           kTopBit - 2,  kTopBit - 1,
      kTopBit, kTopBit + 1, kAllBits - 1, kAllBits};
  for (int length = 0; length <= static_cast<int>(keys.size()); ++length) {
    expect_lower_bound(
        std::vector<uint64_t>(keys.begin(), keys.begin() + length),
        "the extremes");
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, SortedArrayLowerBoundDistinct,
    testing::Values(SortedArraySearchPath::kPortable,
                    SortedArraySearchPath::kAvx2,
                    SortedArraySearchPath::kAvx512),
    [](const testing::TestParamInfo<SortedArraySearchPath> &path_info) {
      return std::string(sorted_array_search_path_name(path_info.param));
    });

TEST(SortedArraySearchPathChoice, RefusesAPathThisCpuCannotRun) {
  const SortedArraySearchPath in_use = sorted_array_search_path();
  for (SortedArraySearchPath path :
       {SortedArraySearchPath::kPortable, SortedArraySearchPath::kAvx2,
        SortedArraySearchPath::kAvx512}) {
    const bool supported = sorted_array_search_path_supported(path);
    EXPECT_EQ(sorted_array_use_search_path(path), supported)
        << sorted_array_search_path_name(path);
    if (!supported) {
      EXPECT_NE(sorted_array_search_path(), path);
    }
  }
  EXPECT_TRUE(
      sorted_array_search_path_supported(SortedArraySearchPath::kPortable));
  sorted_array_use_search_path(in_use);
}

}  // namespace
