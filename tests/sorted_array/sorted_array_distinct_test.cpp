#include <directory_index/sorted_array.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "search_path_cpu.h"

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
  SortedArraySearchPath saved_ = kSortedArraySearchPortable;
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

// Two pages, one of them inaccessible, with an array placed flush against
// that one: ending where it begins, or beginning where it ends. A kernel that
// reads one element outside the array then faults. The sanitizer's redzones
// cannot show this: it does not check masked vector loads, which are the very
// loads that must stop at the array's ends.
class GuardedArray {
 public:
  enum class Guard { kAfter, kBefore };

  explicit GuardedArray(Guard guard)
      : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))), guard_(guard) {
    void *pages = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (pages == MAP_FAILED) std::abort();
    pages_ = static_cast<char *>(pages);
    char *inaccessible = guard == Guard::kAfter ? pages_ + page_ : pages_;
    if (mprotect(inaccessible, page_, PROT_NONE) != 0) std::abort();
  }
  ~GuardedArray() { munmap(pages_, 2 * page_); }
  GuardedArray(const GuardedArray &) = delete;
  GuardedArray &operator=(const GuardedArray &) = delete;

  // Copies keys flush against the inaccessible page and returns the copy.
  // REQUIRES: the keys fit in one page.
  const uint64_t *place(const std::vector<uint64_t> &keys) {
    const size_t bytes = keys.size() * sizeof(uint64_t);
    char *start =
        guard_ == Guard::kAfter ? pages_ + page_ - bytes : pages_ + page_;
    if (bytes > 0) std::memcpy(start, keys.data(), bytes);
    return reinterpret_cast<const uint64_t *>(start);
  }

 private:
  size_t page_;
  Guard guard_;
  char *pages_;
};

// Every length up to 40, past the 32-key window and a few of its narrowing
// steps, with every probe below, between, on and above the keys, on arrays
// against guard; exits 0 when every count is right. A read outside an array
// kills the process with SIGSEGV instead (or, under the sanitizer, with its
// report of it).
[[noreturn]] void search_guarded_arrays_then_exit(GuardedArray::Guard guard) {
  std::mt19937_64 random(19);
  GuardedArray pages(guard);
  for (Region region : kRegions) {
    for (int length = 0; length <= 40; ++length) {
      const std::vector<uint64_t> keys =
          ascending_keys(length, region, &random);
      const uint64_t *array = pages.place(keys);
      for (uint64_t probe : probes_for(keys)) {
        const auto expected = static_cast<int>(
            std::lower_bound(keys.begin(), keys.end(), probe) - keys.begin());
        const int found =
            sorted_array_lower_bound_distinct(length, array, probe);
        if (found != expected) {
          std::fprintf(stderr, "length %d, value %llu: %d, not %d\n", length,
                       static_cast<unsigned long long>(probe), found, expected);
          std::exit(1);
        }
      }
    }
  }
  std::exit(0);
}

// In a forked child, which inherits the path this test forced.
TEST_P(SortedArrayLowerBoundDistinct, ReadsNothingOutsideTheArray) {
  EXPECT_EXIT(search_guarded_arrays_then_exit(GuardedArray::Guard::kAfter),
              testing::ExitedWithCode(0), "")
      << "arrays ending at an inaccessible page";
  EXPECT_EXIT(search_guarded_arrays_then_exit(GuardedArray::Guard::kBefore),
              testing::ExitedWithCode(0), "")
      << "arrays starting right after an inaccessible page";
}

INSTANTIATE_TEST_SUITE_P(
    EveryPath, SortedArrayLowerBoundDistinct,
    testing::Values(kSortedArraySearchPortable,
                    kSortedArraySearchAvx2,
                    kSortedArraySearchAvx512),
    [](const testing::TestParamInfo<SortedArraySearchPath> &path_info) {
      return std::string(sorted_array_search_path_name(path_info.param));
    });

// The paths fastest first, as measured on a CPU that runs them all (see the
// choice in sorted_array_distinct.cpp): the default is the first this CPU
// runs.
constexpr SortedArraySearchPath kFastestFirst[] = {
    kSortedArraySearchAvx512, kSortedArraySearchAvx2,
    kSortedArraySearchPortable};

SortedArraySearchPath fastest_this_cpu_runs() {
  for (SortedArraySearchPath path : kFastestFirst) {
    if (cpu_runs_search_path(path)) return path;
  }
  return kSortedArraySearchPortable;
}

TEST(SortedArraySearchPathChoice, KnowsWhatThisCpuRuns) {
  for (SortedArraySearchPath path : kEverySearchPath) {
    EXPECT_EQ(sorted_array_search_path_supported(path),
              cpu_runs_search_path(path))
        << sorted_array_search_path_name(path);
  }
}

// In a process where nothing has searched yet and DIRINDEX_SEARCH is name
// (null: unset): searches, then checks the path in use and the report against
// what this CPU runs, read from the CPU. Exits 0 when both are right.
[[noreturn]] void check_choice_then_exit(const char *name) {
  const SortedArraySearchPath fastest = fastest_this_cpu_runs();
  const std::string fastest_name = sorted_array_search_path_name(fastest);
  SortedArraySearchPath expected = fastest;
  std::string expected_report;
  const SortedArraySearchPath *named = nullptr;
  for (const SortedArraySearchPath &path : kEverySearchPath) {
    if (name != nullptr &&
        std::string(name) == sorted_array_search_path_name(path)) {
      named = &path;
    }
  }
  if (named != nullptr && cpu_runs_search_path(*named)) {
    expected = *named;
  } else if (named != nullptr) {
    expected_report = "DIRINDEX_SEARCH=" + std::string(name) +
                      ": this CPU cannot run it; searching with " +
                      fastest_name;
  } else if (name != nullptr && *name != '\0') {
    // A long name is cut in the report.
    expected_report = "DIRINDEX_SEARCH=" + std::string(name).substr(0, 40) +
                      ": not a search path (portable, avx2, avx512); "
                      "searching with " +
                      fastest_name;
  }
  // A search first, as a program makes it, then the queries.
  const uint64_t keys[] = {1, 3};
  const int count = sorted_array_lower_bound_distinct(2, keys, 2);
  const SortedArraySearchPath path = sorted_array_search_path();
  const char *report = sorted_array_search_path_report();
  std::fprintf(stderr, "path %s, report %s\n",
               sorted_array_search_path_name(path),
               report == nullptr ? "null" : report);
  const bool right = count == 1 && path == expected &&
                     (report == nullptr ? expected_report.empty()
                                        : !expected_report.empty() &&
                                              report == expected_report);
  std::exit(right ? 0 : 1);
}

// The choice is made once per process, so each case runs in a child that
// execs this program anew ("threadsafe" death tests) with the variable set.
// The child reads its CPU itself, which under an emulator need not be the
// parent's.
TEST(SortedArraySearchPathChoice, FollowsTheEnvironmentOrReportsWhyNot) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string long_name(300, 'x');
  const char *const names[] = {
      nullptr, "",    "portable", "avx2",      "avx512",
      "AVX2",  "avx", "avx2 ",    "portablex", long_name.c_str()};
  for (const char *name : names) {
    if (name == nullptr) {
      unsetenv("DIRINDEX_SEARCH");
    } else {
      setenv("DIRINDEX_SEARCH", name, 1);
    }
    EXPECT_EXIT(check_choice_then_exit(name), testing::ExitedWithCode(0), "")
        << "DIRINDEX_SEARCH " << (name == nullptr ? "unset" : name);
  }
  unsetenv("DIRINDEX_SEARCH");
}

TEST(SortedArraySearchPathChoice, RefusesAPathThisCpuCannotRun) {
  const SortedArraySearchPath in_use = sorted_array_search_path();
  for (SortedArraySearchPath path :
       {kSortedArraySearchPortable, kSortedArraySearchAvx2,
        kSortedArraySearchAvx512}) {
    const bool supported = sorted_array_search_path_supported(path);
    EXPECT_EQ(sorted_array_use_search_path(path), supported)
        << sorted_array_search_path_name(path);
    if (!supported) {
      EXPECT_NE(sorted_array_search_path(), path);
    }
  }
  EXPECT_TRUE(
      sorted_array_search_path_supported(kSortedArraySearchPortable));
  sorted_array_use_search_path(in_use);
}

}  // namespace
