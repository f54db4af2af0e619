// Differential fuzz target for the index: a scripted run of insertions,
// deletes, searches, cursor walks (forward, and both ways), bulk loads, stats,
// verifies, prints and fresh trees, every result compared with a std::map
// holding the same entries.
//
// Input: one byte for the first tree's order, then operations, each an opcode
// byte and its operands (see run_operation). Values come from FuzzInput::value,
// so small keys repeat and collide with separators while full-range keys reach
// the top bit.
//
// Where the time goes: each operation's own check costs about what the
// operation does, but a whole-tree check (bptree_model_difference: verify, a
// walk and a search of every entry and its absent neighbours against the
// reference, the stats) costs O(n log n). Run after every operation it
// made the target quadratic in the tree's size, so it runs after every
// operation only while the tree is small, then whenever the entry count
// reaches a new power of two (up or down), before a tree is replaced, and at
// the end of the input.
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "bptree_check.h"
#include "fuzz_input.h"

namespace {

// Whole-tree checks follow every operation up to this many entries.
constexpr size_t kSmallTree = 64;
// Insertions per input at most, single or in runs, and keys bulk loaded per
// input at most. An insertion, checked, costs several times what a loaded key
// does, and inputs grow to the budget: with 1,024 insertions the target ran
// at about 400 executions a second on one core, with 256 at about 1,500,
// reaching the same coverage.
// Bulk loads still make trees of a thousand entries and more, seven levels
// deep at order 1; larger trees are the soak's (tests/soak/soak.cpp).
constexpr size_t kInsertionBudget = 1 << 8;
constexpr size_t kBulkBudget = 1 << 10;
// Keys printed per input at most: printing reads the whole tree.
constexpr size_t kPrintBudget = 1 << 12;

using Reference = BPTreeModel;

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
  int order = 0;
  Reference reference;
  uint64_t serial = 0;
  size_t insertions = 0;
  size_t bulk_loaded = 0;
  size_t printed = 0;
  // std::bit_width of the entry count at the last whole-tree check.
  size_t checked_width = ~size_t{0};

  void fresh_tree(int tree_order) {
    order = tree_order;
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
    const bool is_new = reference.insert_or_assign(key, data).second;
    FUZZ_CHECK(bptree_insert(root, key, data) == is_new);
    ++insertions;
    expect_search(key);
  }

  void remove(uint64_t key) {
    const bool stored = reference.erase(key) == 1;
    FUZZ_CHECK(bptree_delete(root, key) == stored);
    expect_search(key);
  }

  // Walks at most steps entries from the first key >= start, beside the
  // reference; past the reference's end the cursor must stay past the end.
  // Either output pointer may be null.
  void walk(uint64_t start, size_t steps, bool want_key, bool want_data) {
    BPTreeCursor *cursor = BPTreeCursor_init(root, start);
    auto it = reference.lower_bound(start);
    for (size_t i = 0; i < steps; ++i) {
      uint64_t key = ~uint64_t{0};
      uint64_t data = ~uint64_t{0};
      const bool more = BPTreeCursor_next(cursor, want_key ? &key : nullptr,
                                          want_data ? &data : nullptr);
      if (it == reference.end()) {
        FUZZ_CHECK(!more);
        FUZZ_CHECK(!BPTreeCursor_next(cursor, &key, &data));
        FUZZ_CHECK(key == ~uint64_t{0} && data == ~uint64_t{0});
        break;
      }
      FUZZ_CHECK(more);
      FUZZ_CHECK(key == (want_key ? it->first : ~uint64_t{0}));
      FUZZ_CHECK(data == (want_data ? it->second : ~uint64_t{0}));
      ++it;
    }
    BPTreeCursor_destroy(&cursor);
    FUZZ_CHECK(cursor == nullptr);
  }

  // Steps a cursor made at start, or past the last entry (from_last), at most
  // steps times, stepping back where the bits of directions are set (taken
  // in turn, round again after 64), beside the position in the reference
  // that the cursor must stand at, kept as the entry just after it. A step
  // with no entry that way must return false and store nothing.
  void walk_both_ways(bool from_last, uint64_t start, size_t steps,
                      uint64_t directions) {
    BPTreeCursor *cursor = from_last ? BPTreeCursor_init_last(root)
                                     : BPTreeCursor_init(root, start);
    auto after = from_last ? reference.end() : reference.lower_bound(start);
    for (size_t i = 0; i < steps; ++i) {
      const bool back = ((directions >> (i % 64)) & 1) != 0;
      uint64_t key = ~uint64_t{0};
      uint64_t data = ~uint64_t{0};
      const bool moved = back ? BPTreeCursor_prev(cursor, &key, &data)
                              : BPTreeCursor_next(cursor, &key, &data);
      if (back ? after == reference.begin() : after == reference.end()) {
        FUZZ_CHECK(!moved);
        FUZZ_CHECK(key == ~uint64_t{0} && data == ~uint64_t{0});
        continue;
      }
      const auto expected = back ? *--after : *after++;
      FUZZ_CHECK(moved);
      FUZZ_CHECK(key == expected.first && data == expected.second);
    }
    BPTreeCursor_destroy(&cursor);
  }

  void expect_stats() {
    BPTreeStats stats;
    bptree_stats(root, &stats);
    const std::string difference = bptree_stats_difference(
        stats, order, static_cast<int64_t>(reference.size()));
    if (!difference.empty()) fuzz_fail(difference.c_str(), __LINE__);
  }

  // The whole tree against the reference, at the order it was made with.
  void full_check() {
    FUZZ_CHECK(root->order == order);
    const std::string difference = bptree_model_difference(root, reference);
    if (!difference.empty()) fuzz_fail(difference.c_str(), __LINE__);
    checked_width = std::bit_width(reference.size());
  }

  bool full_check_due() const {
    return reference.size() <= kSmallTree ||
           std::bit_width(reference.size()) != checked_width;
  }

  // Replaces the tree with a bulk load when the keys strictly ascend; else
  // the load must refuse them and the tree stays.
  void bulk_load(int new_order, const std::vector<uint64_t> &keys,
                 int64_t length) {
    bool ascending = length >= 0;
    for (size_t i = 1; ascending && i < keys.size(); ++i) {
      ascending = keys[i - 1] < keys[i];
    }
    std::vector<uint64_t> data(keys.size());
    for (uint64_t &value : data) value = data_for(++serial);
    BPTreeNode *loaded =
        bptree_bulk_load(new_order, keys.data(), data.data(), length);
    if (!ascending) {
      FUZZ_CHECK(loaded == nullptr);
      return;
    }
    FUZZ_CHECK(loaded != nullptr);
    full_check();
    destroy_tree();
    root = loaded;
    order = new_order;
    reference.clear();
    for (size_t i = 0; i < keys.size(); ++i) reference[keys[i]] = data[i];
    bulk_loaded += keys.size();
    full_check();
  }

  // Breaks one invariant by hand in a copy of one field, checks that
  // bptree_verify reports it within the message size given, and restores the
  // field. Nothing is done when the tree has no node of the kind needed.
  void corrupt_and_verify(uint8_t kind, uint64_t key, int message_size) {
    BPTreeNode *parent = nullptr;
    BPTreeNode *node = root;
    int child_index = 0;
    while (!node->is_leaf) {
      parent = node;
      child_index = 0;
      while (child_index < node->keys_length &&
             node->keys[child_index] <= key) {
        ++child_index;
      }
      node = node->children[child_index];
    }
    int *length = nullptr;
    uint64_t *field = nullptr;
    uint64_t broken = 0;
    switch (kind % 3) {
      case 0:  // A leaf's first key made equal to its second.
        if (node->keys_length < 2) return;
        field = &node->keys[0];
        broken = node->keys[1];
        break;
      case 1:  // A separator above the leaf no longer its smallest key.
        if (parent == nullptr || child_index == 0) return;
        field = &parent->keys[child_index - 1];
        broken = *field + 1;
        break;
      default:  // A leaf below the root one key short of its order.
        if (parent == nullptr || node->keys_length != order) return;
        length = &node->keys_length;
        break;
    }
    const uint64_t saved_field = field != nullptr ? *field : 0;
    if (field != nullptr) *field = broken;
    if (length != nullptr) --*length;

    // The message given message_size is the full one cut to fit, and the
    // buffer's tail past message_size stays as it was.
    char full[400];
    char message[80];
    std::memset(message, 0x5A, sizeof message);
    const bool valid = bptree_verify(root, message, message_size);
    const bool valid_again = bptree_verify(root, full, sizeof full);

    if (field != nullptr) *field = saved_field;
    if (length != nullptr) ++*length;
    FUZZ_CHECK(!valid && !valid_again);
    const size_t full_length = std::strlen(full);
    FUZZ_CHECK(full_length > 0 && full_length < sizeof full - 1);
    const size_t used =
        message_size < 1 ? 0 : static_cast<size_t>(message_size);
    if (used > 0) {
      const size_t cut = std::min(full_length, used - 1);
      FUZZ_CHECK(std::memcmp(message, full, cut) == 0 && message[cut] == '\0');
    }
    for (size_t i = used; i < sizeof message; ++i) {
      FUZZ_CHECK(message[i] == 0x5A);
    }
  }
};

void run_operation(FuzzInput &input, Run &run) {
  switch (input.byte() % 14) {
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
      if (run.printed + run.reference.size() <= kPrintBudget) {
        run.printed += run.reference.size();
        bptree_print(run.root, depth);
      }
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
      run.remove(input.value());
      break;
    case 7: {
      // Consecutive stored keys from a probe, ascending or descending, with
      // the absent key just past each: many borrows and merges from few
      // bytes.
      const uint64_t probe = input.value();
      const uint8_t shape = input.byte();
      const size_t count = 1 + size_t{input.byte()} * 4;
      for (size_t i = 0; i < count && !run.reference.empty(); ++i) {
        auto it = run.reference.lower_bound(probe);
        if (shape & 1) {
          if (it == run.reference.begin()) break;
          --it;
        } else if (it == run.reference.end()) {
          break;
        }
        const uint64_t key = it->first;
        run.remove(key);
        if (shape & 2) run.remove(key + 1);
      }
      break;
    }
    case 8: {
      // A walk from a probe, or from next to a stored key, forward only or
      // both ways; a walk both ways may start past the last entry instead.
      uint64_t start = input.value();
      const uint8_t shape = input.byte();
      const size_t steps = input.byte();
      if (shape & 1) {
        const auto it = run.reference.lower_bound(start);
        if (it != run.reference.end()) start = it->first + (shape & 2 ? 1 : 0);
      }
      if (shape & 0x10) {
        run.walk_both_ways((shape & 0x20) != 0, start, steps, input.u64());
      } else {
        run.walk(start, steps, (shape & 4) == 0, (shape & 8) == 0);
      }
      break;
    }
    case 9: {
      // A bulk load: a start and a step, then per-key deltas from the input
      // for the first keys. A zero delta is a duplicate and a wrap at 2^64 a
      // step down, which the load refuses; so is a negative length.
      const int new_order = order_from(input.byte());
      const uint8_t shape = input.byte();
      const size_t count = size_t{input.byte()} * 8 + (shape & 7);
      uint64_t key = input.value();
      const uint64_t step = 1 + input.byte();
      const size_t given = shape & 0x08 ? count : std::min<size_t>(count, 8);
      std::vector<uint64_t> keys;
      if (run.bulk_loaded + count > kBulkBudget) break;
      for (size_t i = 0; i < count; ++i) {
        keys.push_back(key);
        key += i < given && (shape & 0x10) ? input.byte() : step;
      }
      const int64_t length = shape & 0x20 ? -1 - int64_t{input.byte()}
                                          : static_cast<int64_t>(count);
      run.bulk_load(new_order, keys, length);
      break;
    }
    case 10:
      run.expect_stats();
      break;
    case 11: {
      // A valid tree: true, and only the terminator written.
      char message[8];
      std::memset(message, 0x5A, sizeof message);
      const uint8_t size = input.byte();
      const int message_size = size % 10 - 1;  // -1 ... 8
      FUZZ_CHECK(bptree_verify(run.root, size & 0x80 ? nullptr : message,
                               message_size));
      for (int i = 0; i < static_cast<int>(sizeof message); ++i) {
        const bool terminated = !(size & 0x80) && message_size >= 1 && i == 0;
        FUZZ_CHECK(message[i] == (terminated ? '\0' : 0x5A));
      }
      break;
    }
    case 12: {
      const uint8_t kind = input.byte();
      const int message_size = input.byte() % 82 - 1;  // -1 ... 80
      run.corrupt_and_verify(kind, input.value(), message_size);
      break;
    }
    default:
      run.full_check();
      run.destroy_tree();
      run.fresh_tree(order_from(input.byte()));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // CI runs this target once per search path, forced by DIRINDEX_SEARCH: a
  // path that did not take effect would fuzz the default path twice and say
  // nothing, so the run stops here instead.
  if (const char *report = sorted_array_search_path_report()) {
    std::fprintf(stderr, "bptree_fuzz: %s\n", report);
    fuzz_fail("DIRINDEX_SEARCH took no effect", __LINE__);
  }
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
  while (!input.empty()) {
    run_operation(input, run);
    if (run.full_check_due()) run.full_check();
  }
  run.full_check();
  run.destroy_tree();
  return 0;
}
