// Out of memory: each operation of the library that allocates runs once per
// allocation it makes, in a child process, with that one allocation failing.
// Every run must end with the one line of checked_malloc and SIGABRT, and
// the run with no failure must complete with its result valid; nothing else
// may reach standard error, no sanitizer report in particular.
//
// How an allocation fails: this executable alone is linked with
// --wrap=malloc (tests/CMakeLists.txt), which sends every call of malloc
// made by the objects linked into it, the library's among them, to
// __wrap_malloc below. It forwards to the real malloc (the sanitizer's, in
// an instrumented build, so every real block is still checked) except for
// the one call it is told to fail. The library is the one that ships: no
// hook in it, and the test runs alike under the sanitizers, in the release
// build under memcheck and in the coverage build. Calls made inside the C++
// runtime (operator new) are not wrapped, and no call counts unless armed.
#include "checked_alloc.h"

#include <directory_index/Array.h>
#include <directory_index/Directory.h>
#include <directory_index/DirectoryRecord.h>
#include <directory_index/bptree.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

extern "C" void *__real_malloc(size_t size);

namespace {

// Shared with the children, so that a child's count reaches the parent.
struct Injection {
  bool armed;
  int64_t calls;    // calls of malloc while armed
  int64_t fail_at;  // the call that returns null; 0 for none
};
Injection *injection = nullptr;

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  if (injection != nullptr && injection->armed &&
      ++injection->calls == injection->fail_at) {
    return nullptr;
  }
  return __real_malloc(size);
}

namespace {

// One operation under test: it runs armed in the child, then check runs
// disarmed and returns whether the result is as it should be (and frees
// it).
struct Scenario {
  const char *name;
  std::function<void()> operation;
  std::function<bool()> check;
};

struct Outcome {
  bool exited;  // else killed by a signal
  int code;     // the exit status or the signal
  std::string error_output;
  int64_t calls;
};

// Runs the scenario in a child whose fail_at-th allocation fails.
Outcome run_child(const Scenario &scenario, int64_t fail_at) {
  int pipe_ends[2];
  EXPECT_EQ(pipe(pipe_ends), 0);
  *injection = Injection{false, 0, fail_at};
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_ends[0]);
    dup2(pipe_ends[1], STDERR_FILENO);
    injection->armed = true;
    scenario.operation();
    injection->armed = false;
    // exit, not _exit: the leak checker of an instrumented build runs then.
    std::exit(scenario.check() ? 0 : 1);
  }
  close(pipe_ends[1]);
  std::string output;
  char buffer[512];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    output.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, 0), pid);
  return {WIFEXITED(status),
          WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status), output,
          injection->calls};
}

// Whether text is exactly one line as checked_malloc writes it:
// "<caller>: <block>: out of memory allocating <bytes> bytes", the caller one
// of the library's functions and bytes a positive count.
bool is_out_of_memory_line(const std::string &text) {
  static const char *const kCallers[] = {
      "bptree",
      "bptree_init",
      "bptree_bulk_load",
      "BPTreeCursor_init",
      "BPTreeCursor_copy",
      "bptree_try_insert",
      "Directory_init",
      "DirectoryRecord_init",
      "IntegerArray_init",
      "BPTreeNodeArray_init",
  };
  const std::string marker = ": out of memory allocating ";
  const size_t caller_end = text.find(": ");
  const size_t at = text.find(marker);
  if (caller_end == std::string::npos || at == std::string::npos ||
      at <= caller_end || text.find('\n') != text.size() - 1) {
    return false;
  }
  const std::string caller = text.substr(0, caller_end);
  bool known = false;
  for (const char *name : kCallers) known = known || caller == name;
  const std::string size =
      text.substr(at + marker.size(), text.size() - 1 - at - marker.size());
  const std::string suffix = " bytes";
  if (!known || size.size() <= suffix.size() ||
      size.compare(size.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string digits = size.substr(0, size.size() - suffix.size());
  return digits[0] != '0' &&
         digits.find_first_not_of("0123456789") == std::string::npos;
}

// Runs the scenario with no failure, then once with each of its allocations
// failing in turn. Returns the number of allocations it makes.
int64_t expect_every_failure_reported(const Scenario &scenario) {
  SCOPED_TRACE(scenario.name);
  const Outcome clean = run_child(scenario, 0);
  EXPECT_TRUE(clean.exited && clean.code == 0)
      << "status " << clean.code << ", standard error:\n"
      << clean.error_output;
  EXPECT_EQ(clean.error_output, "");
  for (int64_t n = 1; n <= clean.calls; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n));
    const Outcome failed = run_child(scenario, n);
    EXPECT_FALSE(failed.exited);
    EXPECT_EQ(failed.code, SIGABRT);
    EXPECT_TRUE(is_out_of_memory_line(failed.error_output))
        << failed.error_output;
  }
  return clean.calls;
}

bool valid(BPTreeNode *root) {
  char message[200];
  const bool ok = bptree_verify(root, message, sizeof message);
  if (!ok) std::fprintf(stderr, "%s\n", message);
  return ok;
}

bool holds_exactly(BPTreeNode *root, uint64_t first, uint64_t count) {
  BPTreeCursor *cursor = BPTreeCursor_init(root, 0);
  uint64_t key;
  uint64_t expected = first;
  bool more;
  while ((more = BPTreeCursor_next(cursor, &key, nullptr)) && key == expected) {
    ++expected;
  }
  BPTreeCursor_destroy(&cursor);
  return !more && expected == first + count;
}

class CheckedAllocTest : public testing::Test {
 protected:
  void SetUp() override {
    void *shared = mmap(nullptr, sizeof(Injection), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    injection = static_cast<Injection *>(shared);
    *injection = Injection{false, 0, 0};
  }
  void TearDown() override {
    munmap(injection, sizeof(Injection));
    injection = nullptr;
  }

  // An order-1 tree of ascending keys 0 ... count - 1: every left node keeps
  // one key, so the height grows with log2(count).
  static BPTreeNode *ascending_tree(uint64_t count) {
    BPTreeNode *root = bptree_init(1);
    for (uint64_t key = 0; key < count; ++key) bptree_insert(root, key, key);
    return root;
  }
};

TEST_F(CheckedAllocTest, EveryFailedAllocationOfTheIndexIsReported) {
  // A full root leaf: the next insertion splits it and grows the tree.
  BPTreeNode *small = ascending_tree(2);
  // Deeper than an insertion's or a delete's path buffer of 16 inner nodes,
  // so that their paths move to the heap; appending at the end splits every
  // node of the right spine, and deleting the first key merges up the left.
  BPTreeNode *deep = ascending_tree(1 << 18);
  BPTreeStats stats;
  bptree_stats(deep, &stats);
  ASSERT_GE(stats.height, 18);
  const uint64_t deep_count = 1 << 18;
  BPTreeNode *result = nullptr;
  std::vector<uint64_t> keys(40);
  for (size_t i = 0; i < keys.size(); ++i) keys[i] = 3 * i;

  const Scenario scenarios[] = {
      {"bptree_init", [&] { result = bptree_init(16); },
       [&] {
         const bool ok = valid(result) && holds_exactly(result, 0, 0);
         bptree_destroy(&result);
         return ok;
       }},
      {"an insertion that splits the root leaf and grows",
       [&] { bptree_insert(small, 2, 2); },
       [&] { return valid(small) && holds_exactly(small, 0, 3); }},
      {"an insertion that splits every level of a deep tree",
       [&] { bptree_insert(deep, deep_count, 0); },
       [&] { return valid(deep) && holds_exactly(deep, 0, deep_count + 1); }},
      {"a delete that merges up a deep tree", [&] { bptree_delete(deep, 0); },
       [&] { return valid(deep) && holds_exactly(deep, 1, deep_count - 1); }},
      {"a bulk load of four levels",
       [&] {
         result = bptree_bulk_load(1, keys.data(), keys.data(),
                                   static_cast<int64_t>(keys.size()));
       },
       [&] {
         BPTreeStats loaded;
         bptree_stats(result, &loaded);
         const bool ok = valid(result) && loaded.height == 4 &&
                         loaded.entries == static_cast<int64_t>(keys.size());
         bptree_destroy(&result);
         return ok;
       }},
  };
  // A copy of a tree is one allocation per node, each checked.
  BPTreeNode *original_tree = bptree_bulk_load(
      1, keys.data(), keys.data(), static_cast<int64_t>(keys.size()));
  BPTreeStats original_stats;
  bptree_stats(original_tree, &original_stats);
  const Scenario clone{"a copy of a tree of four levels",
                       [&] { result = bptree_clone(original_tree); },
                       [&] {
                         BPTreeStats copied;
                         bptree_stats(result, &copied);
                         const bool ok =
                             valid(result) &&
                             copied.entries == original_stats.entries;
                         bptree_destroy(&result);
                         return ok;
                       }};
  EXPECT_EQ(expect_every_failure_reported(clone),
            original_stats.leaves + original_stats.inner_nodes);
  bptree_destroy(&original_tree);
  // A node is one block: a new tree is one allocation, and the split of
  // the root leaf and the growth that follows are two, the new halves.
  EXPECT_EQ(expect_every_failure_reported(scenarios[0]), 1);
  EXPECT_EQ(expect_every_failure_reported(scenarios[1]), 2);
  for (size_t i = 2; i < std::size(scenarios); ++i) {
    EXPECT_GT(expect_every_failure_reported(scenarios[i]), 0);
  }

  BPTreeCursor *cursor = nullptr;
  const Scenario walk{
      "a cursor on a deep tree", [&] { cursor = BPTreeCursor_init(deep, 5); },
      [&] {
        uint64_t key = 0;
        const bool ok = BPTreeCursor_next(cursor, &key, nullptr) && key == 5;
        BPTreeCursor_destroy(&cursor);
        return ok;
      }};
  EXPECT_EQ(expect_every_failure_reported(walk), 2);
  // A copy of a cursor whose path is on the heap: the cursor, then its own
  // path.
  BPTreeCursor *original = BPTreeCursor_init(deep, 5);
  const Scenario copy{"a copy of a cursor on a deep tree",
                      [&] { cursor = BPTreeCursor_copy(original); },
                      [&] {
                        uint64_t key = 0;
                        bool ok = BPTreeCursor_next(cursor, &key, nullptr) &&
                                  key == 5 &&
                                  BPTreeCursor_prev(original, &key, nullptr) &&
                                  key == 4;
                        BPTreeCursor_destroy(&cursor);
                        return ok;
                      }};
  EXPECT_EQ(expect_every_failure_reported(copy), 2);
  BPTreeCursor_destroy(&original);
  // An insertion of a stored key that hands back a cursor on a deep tree:
  // the insertion's path, the cursor and the cursor's own path.
  const Scenario try_insert{"a try-insertion with a cursor on a deep tree",
                            [&] { bptree_try_insert(deep, 5, 55, &cursor); },
                            [&] {
                              uint64_t key = 0;
                              uint64_t data = 0;
                              const bool ok =
                                  BPTreeCursor_next(cursor, &key, &data) &&
                                  key == 5 && data != 55;
                              BPTreeCursor_destroy(&cursor);
                              return ok;
                            }};
  EXPECT_EQ(expect_every_failure_reported(try_insert), 3);
  bptree_destroy(&small);
  bptree_destroy(&deep);
}

TEST_F(CheckedAllocTest,
       EveryFailedAllocationOfTheDirectoryAndArraysIsReported) {
  Directory *directory = nullptr;
  DirectoryRecord *record = nullptr;
  IntegerArray *integers = nullptr;
  BPTreeNodeArray *nodes = nullptr;
  const Scenario scenarios[] = {
      {"Directory_init", [&] { directory = Directory_init(); },
       [&] {
         const bool ok = directory->records_length == 0;
         Directory_destroy(&directory);
         return ok;
       }},
      {"DirectoryRecord_init",
       [&] {
         record = DirectoryRecord_init("1", "Ada", "Byron", 1815, 12, 10);
       },
       [&] {
         const bool ok = std::string(record->surname) == "Byron";
         DirectoryRecord_destroy(&record);
         return ok;
       }},
      {"IntegerArray_init", [&] { integers = IntegerArray_init(8); },
       [&] {
         IntegerArray_append(integers, 7);
         const bool ok = integers->size == 1 && integers->items[0] == 7;
         IntegerArray_destroy(&integers);
         return ok;
       }},
      {"BPTreeNodeArray_init", [&] { nodes = BPTreeNodeArray_init(0); },
       [&] {
         const bool ok = nodes->size == 0;
         BPTreeNodeArray_destroy(&nodes);
         return ok;
       }},
  };
  const int64_t expected_calls[] = {2, 1, 2, 2};
  for (size_t i = 0; i < std::size(scenarios); ++i) {
    EXPECT_EQ(expect_every_failure_reported(scenarios[i]), expected_calls[i]);
  }
}

// The line itself: the block's name and the size asked for; a request of
// zero bytes is not mistaken for a failure.
TEST_F(CheckedAllocTest, TheLineNamesTheBlockAndItsSize) {
  const Scenario block{"one block",
                       [] { checked_malloc(12345, "bptree: block"); },
                       [] { return false; }};
  const Outcome outcome = run_child(block, 1);
  EXPECT_FALSE(outcome.exited);
  EXPECT_EQ(outcome.error_output,
            "bptree: block: out of memory allocating 12345 bytes\n");
  void *empty = checked_malloc(0, "bptree: empty block");
  EXPECT_NE(empty, nullptr);
  std::free(empty);

  // An array whose bytes would wrap past size_t's range is refused whole,
  // not handed out as the small block the wrapped product names.
  const Scenario wrapping{"an array past size_t",
                          [] {
                            checked_allocate_array<uint64_t>(
                                INT64_MAX / 4 + 1, "bptree: wrapping array");
                          },
                          [] { return false; }};
  const Outcome too_large = run_child(wrapping, 1);
  EXPECT_FALSE(too_large.exited);
  EXPECT_EQ(too_large.error_output,
            "bptree: wrapping array: out of memory allocating "
            "2305843009213693952 elements of 8 bytes\n");
  EXPECT_EQ(too_large.calls, 0);
}

}  // namespace
