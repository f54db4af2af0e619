// Runs one workload once, outside any timing harness, for callgrind: the
// work to count (and only it: not the build before it, not the check or the
// destruction after) happens inside measured(), so that
//
//   valgrind --tool=callgrind --toggle-collect='*measured*'
//       build/release/bench/directory_profile WORKLOAD STRUCTURE N
//
// (one command line)
//
// counts exactly what the benchmark times. Prints the number of operations
// (or entries walked) to divide the counts by; exits non-zero when the
// workload finds a wrong result.
//
// WORKLOAD and STRUCTURE are the benchmark's names (bench.cpp), e.g.
// `directory_profile delete_mix index_64 100000`.
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>
#include <string>

#include "workloads.h"

namespace {

using namespace workloads;

// The one function whose cost callgrind collects.
template <typename Work>
[[gnu::noinline]] size_t measured(Work work) {
  return work();
}

// Returns whether the workload found what it should; *ops is set to the
// operations it performed.
template <typename Structure>
bool run(const std::string &workload, const KeySet &keys, size_t *ops) {
  const size_t n = keys.random.size();
  *ops = n;
  Structure *structure = nullptr;
  bool right = false;
  if (workload == "insert_random" || workload == "insert_ascending") {
    const auto &order =
        workload == "insert_random" ? keys.random : keys.ascending;
    right = measured([&] {
              structure = new Structure;
              return insert_all(structure, order);
            }) == n;
  } else if (workload == "bulk_load") {
    measured([&] {
      structure = new Structure(keys);
      return size_t{0};
    });
    right = holds_exactly(*structure, n, keys.key_sum);
  } else {
    structure = new Structure;
    insert_all(structure, keys.random);
    uint64_t checksum = 0;
    WalkTally tally;
    if (workload == "search_hit") {
      right = measured([&] {
                return find_all(*structure, keys.lookup, &checksum);
              }) == n;
    } else if (workload == "search_hit_chain") {
      right = measured([&] {
                return find_chain(*structure, keys.lookup, &checksum);
              }) == n;
    } else if (workload == "search_batch") {
      BatchAnswers answers(n);
      right =
          measured([&] {
            return find_batch_all(*structure, keys.lookup, &answers, &checksum);
          }) == n;
    } else if (workload == "search_miss") {
      right = measured([&] {
                return find_all(*structure, keys.absent, &checksum);
              }) == 0;
    } else if (workload == "delete_random") {
      right = measured([&] { return erase_all(structure, keys.lookup); }) == n;
    } else if (workload == "delete_mix") {
      *ops = 2 * n;
      right = measured([&] {
                return mix_round(structure, keys.lookup, keys.absent);
              }) == 0;
    } else if (workload == "walk_full") {
      measured([&] {
        structure->walk(0, std::numeric_limits<size_t>::max(), &tally);
        return tally.entries;
      });
      right = tally.entries == n && tally.key_sum == keys.key_sum &&
              tally.wrong_data == 0;
    } else if (workload == "walk_range") {
      *ops = keys.range_entries;
      right =
          measured([&] { return walk_ranges(*structure, keys.ranges); }) == 0;
    } else {
      std::fprintf(stderr, "directory_profile: no workload %s\n",
                   workload.c_str());
      std::exit(2);
    }
  }
  delete structure;
  return right;
}

using Runner = bool (*)(const std::string &, const KeySet &, size_t *);

const std::map<std::string, Runner> &runners() {
  static const std::map<std::string, Runner> table = {
      {"index_2", run<Index<2>>},       {"index_16", run<Index<16>>},
      {"index_32", run<Index<32>>},     {"index_64", run<Index<64>>},
      {"index_128", run<Index<128>>},   {"facade_64", run<Facade<64>>},
      {"facade_128", run<Facade<128>>}, {"std_map", run<StdMap>},
      {"absl_btree", run<AbslBtree>},
  };
  return table;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4 || runners().count(argv[2]) == 0) {
    std::fprintf(stderr,
                 "usage: directory_profile WORKLOAD STRUCTURE N\n"
                 "STRUCTURE: index_2, index_16, index_32, index_64, index_128, "
                 "facade_64, facade_128, std_map or absl_btree\n");
    return 2;
  }
  const size_t n = std::strtoull(argv[3], nullptr, 10);
  if (n == 0) {
    std::fprintf(stderr, "directory_profile: N must be positive\n");
    return 2;
  }
  size_t ops = 0;
  const bool right = runners().at(argv[2])(argv[1], keys_for(n), &ops);
  std::printf("%s/%s/%zu: %zu operations%s\n", argv[1], argv[2], n, ops,
              right ? "" : ", wrong result");
  return right ? 0 : 1;
}
