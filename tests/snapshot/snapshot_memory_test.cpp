// What a load allocates, against the bound of bptree.h: eight times the
// file's size, plus one node of the order it loads at and a chunk of at most
// 64 KiB, whatever the header claims. At order 65536 one node is megabytes,
// so a small file shows any node more than the bound allows. Order 1 is the
// costliest per entry: a node of 96 bytes holds one or two.
//
// How it is counted: this executable alone is linked with --wrap=malloc and
// --wrap=free (tests/CMakeLists.txt), which send the library's calls of both
// through the counters below; the blocks' sizes come from
// malloc_usable_size (the requested size, under the sanitizer). The C++
// runtime's own allocations are not wrapped, and nothing counts until armed.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "process.h"

extern "C" void *__real_malloc(size_t size);
extern "C" void __real_free(void *block);

namespace {

struct Counter {
  bool armed = false;
  int64_t current = 0;  // bytes held, of the blocks counted
  int64_t peak = 0;
};
Counter counter;

}  // namespace

extern "C" void *__wrap_malloc(size_t size) {
  void *block = __real_malloc(size);
  if (counter.armed && block != nullptr) {
    counter.current += static_cast<int64_t>(malloc_usable_size(block));
    if (counter.current > counter.peak) counter.peak = counter.current;
  }
  return block;
}

extern "C" void __wrap_free(void *block) {
  if (counter.armed && block != nullptr) {
    counter.current -= static_cast<int64_t>(malloc_usable_size(block));
  }
  __real_free(block);
}

namespace {

// The most the library held at once while loading path at order.
int64_t peak_of_load(const std::string &path, int order) {
  counter = {true, 0, 0};
  char message[256];
  BPTreeNode *root = bptree_load(path.c_str(), order, message, sizeof message);
  counter.armed = false;
  EXPECT_NE(root, nullptr) << message;
  if (root != nullptr) bptree_destroy(&root);
  return counter.peak;
}

int64_t file_size(const std::string &path) {
  FILE *file = std::fopen(path.c_str(), "rb");
  std::fseek(file, 0, SEEK_END);
  const long size = std::ftell(file);
  std::fclose(file);
  return size;
}

int64_t node_bytes(int order) {
  BPTreeNode *empty = bptree_init(order);
  BPTreeStats stats;
  bptree_stats(empty, &stats);
  bptree_destroy(&empty);
  return stats.heap_bytes;
}

TEST(SnapshotMemory, ALoadTakesASmallMultipleOfTheFilePlusOneNode) {
  ScratchDirectory scratch;
  struct Case {
    int saved_order;
    int load_order;  // 0: the file's own
    int64_t entries;
  };
  const Case cases[] = {
      {kMaxOrder, 0, 0},      {kMaxOrder, 0, 1}, {kMaxOrder, 0, 3},
      {2, kMaxOrder, 0},      {2, kMaxOrder, 1}, {kMaxOrder, 0, 300000},
      {kMaxOrder, 1, 100000}, {64, 0, 100000},   {1, 0, 100000},
      {2, 0, 4097},
  };
  for (const Case &c : cases) {
    const int order = c.load_order != 0 ? c.load_order : c.saved_order;
    SCOPED_TRACE(std::to_string(c.entries) + " entries saved at order " +
                 std::to_string(c.saved_order) + ", loaded at " +
                 std::to_string(order));
    std::vector<uint64_t> keys;
    for (int64_t i = 0; i < c.entries; ++i) {
      keys.push_back(static_cast<uint64_t>(i) * 3);
    }
    BPTreeNode *tree =
        bptree_bulk_load(c.saved_order, keys.data(), keys.data(), c.entries);
    const std::string path = scratch.path("tree.snap");
    char message[256];
    ASSERT_TRUE(bptree_save(tree, path.c_str(), message, sizeof message))
        << message;
    bptree_destroy(&tree);
    const int64_t size = file_size(path);
    const int64_t peak = peak_of_load(path, c.load_order);
    EXPECT_LE(peak, 8 * size + node_bytes(order) + 64 * 1024)
        << "file of " << size << " bytes; one node " << node_bytes(order);
    // The chunk is no larger than the file: an empty or tiny file costs
    // one node and a few bytes.
    if (c.entries <= 3) {
      EXPECT_LE(peak, node_bytes(order) + 4 * size)
          << "file of " << size << " bytes";
    }
  }
}

}  // namespace
