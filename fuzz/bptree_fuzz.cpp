// Differential fuzz target for the index: a scripted run of insertions,
// searches, prints and fresh trees, compared after every operation with a
// std::map holding the same entries.
//
// Input: one byte for the first tree's order, then operations, each an opcode
// byte and its operands (see run_operation). Values come from FuzzInput::value,
// so small keys repeat and collide with separators while full-range keys reach
// the top bit.
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bptree.h"
#include "bptree_check.h"
#include "fuzz_input.h"

namespace {

// A full comparison (every entry, and the invariants) follows every operation
// while the tree holds at most kSmallTree entries, and every
// kFullCheckInterval operations beyond; each operation's own result is always
// compared.
constexpr size_t kSmallTree = 256;
constexpr int kFullCheckInterval = 16;
// Insertions per input at most. Enough for ten levels at order 1; more would
// buy little coverage and cost executions.
constexpr size_t kInsertionBudget = 1 << 10;

using Reference = std::map<uint64_t, uint64_t>;

// Small orders split often and build deep trees from short inputs, so most
// selector bytes give 1 ... 8; the rest reach 64.
int order_from(uint8_t selector) {
  return (selector & 0x80) ? 1 + (selector & 63) : 1 + (selector & 7);
}

// Distinct for every insertion of one run, so that a replaced value is told
// apart from the one it replaced; spread over all 64 bits.
uint64_t data_for(uint64_t serial) { return serial * 0x9E3779B97F4A7C15u; }

struct Run {
  BPTreeNode *root = nullptr;
  Reference reference;
  uint64_t serial = 0;
  size_t insertions = 0;

  void fresh_tree(int order) {
    root = bptree_init(order);
    reference.clear();
  }

  void destroy_tree() {
    bptree_destroy(&root);
    FUZZ_CHECK(root == nullptr);
  }

  // The search of key agrees with the reference; a miss leaves *data alone.
  void expect_search(uint64_t key) {
    const uint64_t untouched = ~key;
    uint64_t data = untouched;
    const bool found = bptree_search(root, key, &data);
    const auto it = reference.find(key);
    if (it == reference.end()) {
      FUZZ_CHECK(!found);
      FUZZ_CHECK(data == untouched);
    } else {
      FUZZ_CHECK(found);
      FUZZ_CHECK(data == it->second);
    }
  }

  void insert(uint64_t key) {
    const uint64_t data = data_for(++serial);
    bptree_insert(root, key, data);
    reference[key] = data;
    ++insertions;
    expect_search(key);
  }

  void full_check() {
    const std::string problem = bptree_check(root);
    if (!problem.empty()) fuzz_fail(problem.c_str(), __LINE__);
    const std::vector<std::pair<uint64_t, uint64_t>> expected(reference.begin(),
                                                              reference.end());
    FUZZ_CHECK(bptree_entries(root) == expected);
  }
};

void run_operation(FuzzInput &input, Run &run) {
  switch (input.byte() % 8) {
    case 0:
    case 1:
      if (run.insertions < kInsertionBudget) run.insert(input.value());
      break;
    case 2:
      run.expect_search(input.value());
      break;
    case 3: {
      // A run of evenly spaced keys, ascending or descending, wrapping at 2^64:
      // many splits from few input bytes.
      const uint64_t start = input.value();
      const uint8_t shape = input.byte();
      const uint64_t step = 1 + (shape & 3);
      const bool descending = (shape & 4) != 0;
      const size_t count = 1 + size_t{input.byte()} * 4;
      uint64_t key = start;
      for (size_t i = 0; i < count && run.insertions < kInsertionBudget; ++i) {
        run.insert(key);
        key = descending ? key - step : key + step;
      }
      break;
    }
    case 4: {
      // Output goes to the discarded standard output; the run checks that
      // printing reads only what it may and changes nothing.
      const int depth = static_cast<int8_t>(input.byte()) % 4;
      bptree_print(run.root, depth);
      break;
    }
    case 5: {
      // The stored keys next to a probe, and their neighbours, which are
      // absent or separators more often than random keys are.
      const auto it = run.reference.lower_bound(input.value());
      if (it != run.reference.end()) {
        run.expect_search(it->first);
        run.expect_search(it->first - 1);
        run.expect_search(it->first + 1);
      }
      break;
    }
    case 6:
      run.full_check();
      break;
    default:
      run.full_check();
      run.destroy_tree();
      run.fresh_tree(order_from(input.byte()));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // bptree_print writes to standard output; the target reads none of it.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) {
    fuzz_fail("standard output cannot be discarded", __LINE__);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzInput input(data, size);
  Run run;
  run.fresh_tree(order_from(input.byte()));
  for (int operation = 1; !input.empty(); ++operation) {
    run_operation(input, run);
    if (run.reference.size() <= kSmallTree ||
        operation % kFullCheckInterval == 0) {
      run.full_check();
    }
  }
  run.full_check();
  run.destroy_tree();
  return 0;
}
