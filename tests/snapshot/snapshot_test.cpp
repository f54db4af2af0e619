// Snapshots: the CRC-32C kernels, round trips at several orders and sizes,
// files damaged on purpose (every truncation and every single-bit flip of a
// small one, and faults crafted behind valid checksums), and saves that fail
// for want of space, permission or a directory.
#include <directory_index/BPTreeMap.h>
#include <directory_index/bptree.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bptree_build.h"
#include "bptree_check.h"
#include "process.h"
#include "snapshot_internal.h"

namespace {

using snapshot_internal::crc32c_combine;
using snapshot_internal::crc32c_extend;
using snapshot_internal::crc32c_extend_sse42;
using snapshot_internal::crc32c_extend_table;

using Entries = std::vector<std::pair<uint64_t, uint64_t>>;

// ---- CRC-32C ------------------------------------------------------------

std::vector<unsigned char> random_bytes(size_t length, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> bytes(length);
  for (unsigned char &byte : bytes) byte = static_cast<unsigned char>(random());
  return bytes;
}

TEST(Crc32c, EveryKernelGivesTheCheckValue) {
  const char check[] = "123456789";
  EXPECT_EQ(crc32c_extend_table(0, check, 9), 0xE3069283U);
  EXPECT_EQ(crc32c_extend(0, check, 9), 0xE3069283U);
  EXPECT_EQ(crc32c_extend_table(0, check, 0), 0U);
  if (!snapshot_internal::crc32c_sse42_supported()) {
    GTEST_SKIP() << "this CPU has no SSE4.2: only the table was checked";
  }
  EXPECT_EQ(crc32c_extend_sse42(0, check, 9), 0xE3069283U);
  EXPECT_STREQ(snapshot_internal::crc32c_kernel_name(), "sse4.2");
}

// The instruction's kernel runs three interleaved streams over stripes of
// 12 KiB, one stream over whole words, then bytes: lengths around each of
// those edges, at odd alignments, must agree with the table's byte loop.
TEST(Crc32c, KernelsAgreeAtEveryEdge) {
  if (!snapshot_internal::crc32c_sse42_supported()) {
    GTEST_SKIP() << "this CPU has no SSE4.2; the table alone runs";
  }
  const std::vector<unsigned char> bytes = random_bytes(40000, 7);
  for (size_t length : {0U, 1U, 7U, 8U, 9U, 15U, 16U, 17U, 4095U, 4096U, 12287U,
                        12288U, 12289U, 12295U, 24576U, 24583U, 36869U}) {
    for (size_t start : {0U, 1U, 3U}) {
      SCOPED_TRACE("length " + std::to_string(length) + " from " +
                   std::to_string(start));
      const uint32_t table = crc32c_extend_table(0, &bytes[start], length);
      EXPECT_EQ(crc32c_extend_sse42(0, &bytes[start], length), table);
      // Extension from a previous CRC, as the reader runs it chunk by chunk.
      const uint32_t head = crc32c_extend_table(0, &bytes[start], length / 3);
      EXPECT_EQ(crc32c_extend_sse42(head, &bytes[start + length / 3],
                                    length - length / 3),
                table);
    }
  }
}

TEST(Crc32c, CombinationEqualsOnePass) {
  const std::vector<unsigned char> bytes = random_bytes(70000, 11);
  for (size_t split : {0U, 1U, 8U, 1000U, 65536U, 69999U, 70000U}) {
    SCOPED_TRACE("split at " + std::to_string(split));
    const uint32_t a = crc32c_extend(0, bytes.data(), split);
    const uint32_t b =
        crc32c_extend(0, bytes.data() + split, bytes.size() - split);
    EXPECT_EQ(crc32c_combine(a, b, bytes.size() - split),
              crc32c_extend(0, bytes.data(), bytes.size()));
  }
}

// ---- Round trips --------------------------------------------------------

// count distinct random keys with random values, ascending, the extremes 0
// and 2^64 - 1 among them once there is room.
Entries random_entries(int64_t count, uint32_t seed) {
  std::mt19937_64 random(seed);
  BPTreeModel model;
  if (count >= 2) {
    model[0] = random();
    model[UINT64_MAX] = random();
  }
  while (static_cast<int64_t>(model.size()) < count) model[random()] = random();
  return {model.begin(), model.end()};
}

BPTreeNode *tree_from(int order, const Entries &entries) {
  std::vector<uint64_t> keys;
  std::vector<uint64_t> data;
  for (const auto &[key, value] : entries) {
    keys.push_back(key);
    data.push_back(value);
  }
  return bptree_bulk_load(order, keys.data(), data.data(),
                          static_cast<int64_t>(entries.size()));
}

std::string model_difference(BPTreeNode *root, const Entries &entries) {
  return bptree_model_difference(root,
                                 BPTreeModel(entries.begin(), entries.end()));
}

TEST(Snapshot, RoundTripsAtEveryOrderAndSize) {
  ScratchDirectory scratch;
  for (int order : {1, 2, 64}) {
    for (int64_t count : {0, 1, 100000}) {
      SCOPED_TRACE("order " + std::to_string(order) + ", " +
                   std::to_string(count) + " entries");
      const Entries entries =
          random_entries(count, static_cast<uint32_t>(count + order));
      // A tree built by insertion has a shape bulk load would not make; the
      // snapshot does not care.
      BPTreeNode *tree = bptree_init(order);
      for (const auto &[key, value] : entries) bptree_insert(tree, key, value);
      const std::string path = scratch.path("tree.snap");
      char message[256] = "unchanged";
      ASSERT_TRUE(bptree_save(tree, path.c_str(), message, sizeof message))
          << message;
      EXPECT_STREQ(message, "");
      bptree_destroy(&tree);

      BPTreeNode *loaded =
          bptree_load(path.c_str(), 0, message, sizeof message);
      ASSERT_NE(loaded, nullptr) << message;
      EXPECT_EQ(loaded->order, order);
      EXPECT_EQ(model_difference(loaded, entries), "");
      bptree_destroy(&loaded);
      EXPECT_EQ(
          read_file(path).size(),
          static_cast<size_t>(snapshot_internal::snapshot_bytes(
              static_cast<uint64_t>(count), snapshot_internal::kBlockEntries)));
    }
  }
  expect_no_leak();
}

TEST(Snapshot, LoadsAtAnotherOrder) {
  ScratchDirectory scratch;
  const Entries entries = random_entries(5000, 3);
  BPTreeNode *tree = tree_from(2, entries);
  const std::string path = scratch.path("tree.snap");
  char message[256];
  ASSERT_TRUE(bptree_save(tree, path.c_str(), message, sizeof message))
      << message;
  bptree_destroy(&tree);
  for (int order : {1, 3, 64, kMaxOrder}) {
    SCOPED_TRACE("order " + std::to_string(order));
    BPTreeNode *loaded =
        bptree_load(path.c_str(), order, message, sizeof message);
    ASSERT_NE(loaded, nullptr) << message;
    EXPECT_EQ(loaded->order, order);
    EXPECT_EQ(model_difference(loaded, entries), "");
    bptree_destroy(&loaded);
  }
}

// Over a caller's stream: two snapshots one after the other, and the bytes
// after them left for the caller.
TEST(Snapshot, StreamsLeaveWhatFollows) {
  const Entries first = random_entries(10000, 5);
  const Entries second = random_entries(3, 6);
  BPTreeNode *a = tree_from(8, first);
  BPTreeNode *b = tree_from(1, second);
  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  char message[256];
  ASSERT_TRUE(bptree_write(a, stream, message, sizeof message)) << message;
  ASSERT_TRUE(bptree_write(b, stream, message, sizeof message)) << message;
  std::fputs("after", stream);
  bptree_destroy(&a);
  bptree_destroy(&b);

  std::rewind(stream);
  a = bptree_read(stream, 0, message, sizeof message);
  ASSERT_NE(a, nullptr) << message;
  b = bptree_read(stream, 2, message, sizeof message);
  ASSERT_NE(b, nullptr) << message;
  char rest[8] = {};
  EXPECT_EQ(std::fread(rest, 1, sizeof rest, stream), 5U);
  EXPECT_STREQ(rest, "after");
  EXPECT_EQ(a->order, 8);
  EXPECT_EQ(b->order, 2);
  EXPECT_EQ(model_difference(a, first), "");
  EXPECT_EQ(model_difference(b, second), "");
  bptree_destroy(&a);
  bptree_destroy(&b);
  std::fclose(stream);
}

TEST(Snapshot, MapSavesAndLoads) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("map.snap");
  BPTreeMap map(4);
  for (uint64_t key = 0; key < 1000; ++key) map.insert_or_assign(key * 3, key);
  map.save(path);
  const BPTreeMap loaded = BPTreeMap::load(path);
  EXPECT_EQ(loaded.size(), 1000U);
  EXPECT_TRUE(loaded == map);
  EXPECT_EQ(BPTreeMap::load(path, 64).stats().height, 2);

  BPTreeMap moved_from(3);
  BPTreeMap taker = std::move(moved_from);
  moved_from.save(path);  // no tree: saved as an empty one of order 3
  EXPECT_EQ(BPTreeMap::load(path).size(), 0U);

  try {
    (void)BPTreeMap::load(scratch.path("absent.snap"));
    ADD_FAILURE() << "loaded a file that does not exist";
  } catch (const std::runtime_error &error) {
    EXPECT_NE(std::string(error.what())
                  .find("absent.snap: cannot open: No such file"),
              std::string::npos)
        << error.what();
  }
  EXPECT_THROW(map.save(scratch.path("no/such/directory/map.snap")),
               std::runtime_error);
}

// ---- Damage -------------------------------------------------------------

// The snapshot of these entries in blocks of four: three blocks (4, 4, 2).
constexpr uint32_t kSmallBlock = 4;

std::string snapshot_of(BPTreeNode *root, uint32_t block_entries) {
  FILE *stream = std::tmpfile();
  char message[256];
  EXPECT_TRUE(snapshot_internal::write_snapshot(root, stream, block_entries,
                                                message, sizeof message))
      << message;
  std::string bytes(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  EXPECT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  std::fclose(stream);
  return bytes;
}

std::string small_snapshot() {
  BPTreeNode *tree = tree_from(2, random_entries(10, 9));
  std::string bytes = snapshot_of(tree, kSmallBlock);
  bptree_destroy(&tree);
  return bytes;
}

// A named pipe has no size to settle the count in advance: it is read as a
// stream.
TEST(Snapshot, APipeIsLoadedAsAStream) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("pipe");
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  const Entries entries = random_entries(5000, 37);
  BPTreeNode *tree = tree_from(8, entries);
  bool written = false;
  std::thread writer([&] {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return;
    char message[256];
    written = bptree_write(tree, file, message, sizeof message);
    std::fclose(file);
  });
  char message[256];
  BPTreeNode *loaded = bptree_load(path.c_str(), 0, message, sizeof message);
  writer.join();
  bptree_destroy(&tree);
  EXPECT_TRUE(written);
  ASSERT_NE(loaded, nullptr) << message;
  EXPECT_EQ(loaded->order, 8);
  EXPECT_EQ(model_difference(loaded, entries), "");
  bptree_destroy(&loaded);
}

// A load that succeeds leaves no message behind from an earlier call.
TEST(Snapshot, ASuccessClearsTheMessage) {
  ScratchDirectory scratch;
  BPTreeNode *tree = tree_from(2, random_entries(10, 38));
  const std::string path = scratch.path("tree.snap");
  char message[256] = "stale";
  ASSERT_TRUE(bptree_save(tree, path.c_str(), message, sizeof message));
  EXPECT_EQ(std::string(message), "");
  std::strcpy(message, "stale");
  BPTreeNode *loaded = bptree_load(path.c_str(), 0, message, sizeof message);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(message), "");
  bptree_destroy(&loaded);
  FILE *stream = std::tmpfile();
  std::strcpy(message, "stale");
  ASSERT_TRUE(bptree_write(tree, stream, message, sizeof message));
  EXPECT_EQ(std::string(message), "");
  std::rewind(stream);
  std::strcpy(message, "stale");
  loaded = bptree_read(stream, 0, message, sizeof message);
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(std::string(message), "");
  bptree_destroy(&loaded);
  std::fclose(stream);
  bptree_destroy(&tree);
}

// The largest block a reader takes, 65,536 entries, and one entry past it in
// a second block.
TEST(Snapshot, BlocksOfTheLargestSizeRoundTrip) {
  const Entries entries = random_entries(65537, 39);
  BPTreeNode *tree = tree_from(64, entries);
  const std::string bytes =
      snapshot_of(tree, snapshot_internal::kMaxBlockEntries);
  bptree_destroy(&tree);
  EXPECT_EQ(bytes.size(), 36u + 2 * 8 + 65537u * 16 + 12);
  ScratchDirectory scratch;
  const std::string path = scratch.write("large_blocks.snap", bytes);
  char message[256];
  BPTreeNode *loaded = bptree_load(path.c_str(), 0, message, sizeof message);
  ASSERT_NE(loaded, nullptr) << message;
  EXPECT_EQ(model_difference(loaded, entries), "");
  bptree_destroy(&loaded);
}

// The message of bptree_read on bytes (a stream of unknown size), and of
// bptree_load on them as a file; each must refuse them.
struct Refusals {
  std::string read;
  std::string load;
};

Refusals refusals_of(const std::string &bytes,
                     const ScratchDirectory &scratch) {
  Refusals result;
  char message[256];
  FILE *stream = std::tmpfile();
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::rewind(stream);
  BPTreeNode *root = bptree_read(stream, 0, message, sizeof message);
  std::fclose(stream);
  result.read = root == nullptr ? message : "(accepted)";
  if (root != nullptr) bptree_destroy(&root);
  const std::string path = scratch.write("damaged.snap", bytes);
  root = bptree_load(path.c_str(), 0, message, sizeof message);
  result.load = root == nullptr ? message : "(accepted)";
  if (root != nullptr) bptree_destroy(&root);
  return result;
}

bool contains(const std::string &text, const std::string &part) {
  return text.find(part) != std::string::npos;
}

// A stream's leaves are made as its entries arrive, their pointers growing
// as they go; a fault found late, after thousands of leaves, must free every
// one (the leak checker of the sanitized build is the judge), whether the
// file ends early or a key steps down behind valid checksums.
TEST(SnapshotDamage, ALateFaultOnAStreamFreesTheLeavesMade) {
  const Entries entries = random_entries(20000, 9);
  BPTreeNode *tree = tree_from(1, entries);
  FILE *stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  char message[256];
  ASSERT_TRUE(snapshot_internal::write_snapshot(tree, stream, 1000, message,
                                                sizeof message))
      << message;
  bptree_destroy(&tree);
  std::string bytes(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  std::fclose(stream);

  // Block 18's first key made 0, its checksum made to match again.
  const size_t block = 36 + 18 * (8 + 1000 * 16);
  std::string unordered = bytes;
  std::memset(&unordered[block + 8], 0, 8);
  const uint32_t crc = snapshot_internal::crc32c_extend(
      0, unordered.data() + block + 8, 1000 * 16);
  for (size_t i = 0; i < 4; ++i) {
    unordered[block + 4 + i] = static_cast<char>(crc >> (8 * i));
  }
  const struct {
    const char *name;
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"cut in block 18", bytes.substr(0, block + 8 + 500 * 16),
       "truncated: the file ends inside a block's entries"},
      {"a key below the one before in block 18", unordered,
       "byte " + std::to_string(block + 8) + ": key 0 does not ascend"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FILE *damaged = std::tmpfile();
    ASSERT_NE(damaged, nullptr);
    std::fwrite(c.bytes.data(), 1, c.bytes.size(), damaged);
    std::rewind(damaged);
    EXPECT_EQ(bptree_read(damaged, 0, message, sizeof message), nullptr);
    EXPECT_TRUE(contains(message, c.expected)) << message;
    std::fclose(damaged);
  }
}

TEST(SnapshotDamage, EveryTruncationIsRefused) {
  ScratchDirectory scratch;
  const std::string bytes = small_snapshot();
  ASSERT_EQ(bytes.size(), 36U + 3 * 8 + 10 * 16 + 12);
  for (size_t length = 0; length < bytes.size(); ++length) {
    SCOPED_TRACE("cut to " + std::to_string(length) + " bytes");
    const Refusals refused = refusals_of(bytes.substr(0, length), scratch);
    const std::string expected =
        length == 0 ? "not a snapshot (the file is empty)" : "truncated";
    EXPECT_TRUE(contains(refused.read, expected)) << refused.read;
    EXPECT_TRUE(contains(refused.load, expected)) << refused.load;
    const std::string at = "byte " + std::to_string(length) + ": ";
    EXPECT_TRUE(contains(refused.read, "stream: " + at)) << refused.read;
    EXPECT_TRUE(
        contains(refused.load, scratch.path("damaged.snap") + ": " + at))
        << refused.load;
  }
  expect_no_leak();
}

// Where each field lies in the small snapshot, and what a flipped bit in it
// must be refused as, with the byte offset the message names.
struct Field {
  size_t first;
  size_t end;
  size_t offset;  // the byte named in the message
  std::string reason;
};

std::vector<Field> small_snapshot_fields() {
  std::vector<Field> fields = {
      {0, 8, 0, "not a snapshot"},
      {8, 12, 8, "unknown format version"},
      {12, 36, 32, "the header's checksum does not match"},
  };
  size_t at = 36;
  const int lengths[] = {4, 4, 2};
  for (int block = 0; block < 3; ++block) {
    const std::string name = "block " + std::to_string(block);
    const std::string checksum = name + "'s checksum does not match";
    fields.push_back({at, at + 4, at, name + " holds"});
    fields.push_back({at + 4, at + 8, at + 4, checksum});
    const size_t entries_end =
        at + 8 + 16 * static_cast<size_t>(lengths[block]);
    fields.push_back({at + 8, entries_end, at + 4, checksum});
    at = entries_end;
  }
  fields.push_back({at, at + 8, at, "the trailer's count of"});
  fields.push_back(
      {at + 8, at + 12, at + 8, "the file's checksum does not match"});
  return fields;
}

TEST(SnapshotDamage, EveryBitFlipIsRefusedForWhatItBreaks) {
  ScratchDirectory scratch;
  const std::string bytes = small_snapshot();
  const std::vector<Field> fields = small_snapshot_fields();
  ASSERT_EQ(fields.back().end, bytes.size());
  for (const Field &field : fields) {
    for (size_t byte = field.first; byte < field.end; ++byte) {
      for (int bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE("byte " + std::to_string(byte) + ", bit " +
                     std::to_string(bit));
        std::string damaged = bytes;
        damaged[byte] = static_cast<char>(damaged[byte] ^ (1 << bit));
        const Refusals refused = refusals_of(damaged, scratch);
        const std::string expected =
            "byte " + std::to_string(field.offset) + ": " + field.reason;
        EXPECT_TRUE(contains(refused.read, "stream: " + expected))
            << refused.read;
        EXPECT_TRUE(contains(refused.load,
                             scratch.path("damaged.snap") + ": " + expected))
            << refused.load;
      }
    }
  }
  expect_no_leak();
}

// Recomputes every checksum of a snapshot of blocks of kSmallBlock entries
// after a field was changed on purpose, so that the fault behind them is
// what the reader meets.
void reseal(std::string *bytes) {
  auto *p = reinterpret_cast<unsigned char *>(bytes->data());
  auto put32 = [](unsigned char *at, uint32_t v) {
    for (int i = 0; i < 4; ++i)
      at[i] = static_cast<unsigned char>(v >> (8 * i));
  };
  put32(p + 32, crc32c_extend(0, p, 32));
  size_t at = 36;
  size_t end = bytes->size() - 12;
  while (at < end) {
    const uint32_t n =
        static_cast<uint32_t>(p[at]) | static_cast<uint32_t>(p[at + 1]) << 8;
    put32(p + at + 4, crc32c_extend(0, p + at + 8, 16 * n));
    at += 8 + 16 * n;
  }
  put32(p + end + 8, crc32c_extend(0, p, end + 8));
}

void put_le(std::string *bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    (*bytes)[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  }
}

// A file's size is no proof of its entries: a sparse file as long as its
// header's count of 2^36 entries asks (over a terabyte, none of it on disk)
// holds three short blocks. The reader must find them short without taking
// room for 2^36 entries' leaves first, which would abort the process.
TEST(SnapshotDamage, ASparseFileOfAHugeCountIsRefusedNotAllocatedFor) {
  ScratchDirectory scratch;
  std::string bytes = small_snapshot();
  const uint64_t count = uint64_t{1} << 36;
  put_le(&bytes, 24, count, 8);
  put_le(&bytes, 32, crc32c_extend(0, bytes.data(), 32), 4);
  const std::string path = scratch.write("sparse.snap", bytes);
  const int64_t size = snapshot_internal::snapshot_bytes(count, kSmallBlock);
  if (truncate(path.c_str(), size) != 0) {
    GTEST_SKIP() << "this file system holds no sparse file of " << size
                 << " bytes";
  }
  char message[256];
  BPTreeNode *root = bptree_load(path.c_str(), 0, message, sizeof message);
  EXPECT_EQ(root, nullptr);
  EXPECT_TRUE(contains(message, "block 2 holds 2 entries where 4 are expected"))
      << message;
}

TEST(SnapshotDamage, FaultsBehindValidChecksumsAreRefused) {
  ScratchDirectory scratch;
  const std::string good = small_snapshot();
  const size_t trailer = good.size() - 12;
  const size_t second_block_first_key = 36 + 8 + 4 * 16 + 8;
  struct Case {
    const char *name;
    size_t at;
    uint64_t value;
    int width;
    std::string expected;
    // What a file of known size says, where it differs from a stream.
    std::string expected_load = "";
  };
  const Case cases[] = {
      {"order 0", 16, 0, 4, "byte 16: order 0 is outside 1 ... 65536"},
      {"order past the largest", 16, kMaxOrder + 1, 4,
       "order 65537 is outside"},
      {"block size 0", 20, 0, 4, "byte 20: block size 0 is outside"},
      {"block size too large", 20, 70000, 4, "block size 70000 is outside"},
      // The first key of block 1 equal to the last of block 0, then below
      // it: the fault lies across a block boundary.
      {"a key repeated across blocks", second_block_first_key, 0, 8,
       "byte " + std::to_string(second_block_first_key) + ": key"},
      {"a key below the one before", 36 + 8 + 16, 0, 8, "does not ascend"},
      {"a trailer's count too large", trailer, 11, 8,
       "the trailer's count of 11 entries disagrees with the header's 10"},
      {"a header count that no file holds", 24, uint64_t{1} << 61, 8,
       "byte 24: the header's count of 2305843009213693952 entries is more "
       "than any file holds"},
      // 2^58 entries fit in a size of int64_t, one more do not.
      {"a header count of 2^58", 24, uint64_t{1} << 58, 8,
       "block 2 holds 2 entries where 4 are expected",
       ": truncated: the header's count of 288230376151711744 entries needs "
       "5188146770730811440 bytes"},
      {"a header count of 2^58 + 1", 24, (uint64_t{1} << 58) + 1, 8,
       "byte 24: the header's count of 288230376151711745 entries is more "
       "than any file holds"},
      {"a header count of 2^64 - 1", 24, UINT64_MAX, 8,
       "byte 24: the header's count of 18446744073709551615 entries is more "
       "than any file holds"},
      // A count a stream could hold: the reader must not allocate for it
      // (16 TiB, which the sanitizer would refuse) but find the short block;
      // a file's size settles it at once.
      {"a header count of 2^40", 24, uint64_t{1} << 40, 8,
       "block 2 holds 2 entries where 4 are expected",
       ": truncated: the header's count of 1099511627776 entries needs "},
      {"a big-endian mark", 12, 0x04030201, 4, "byte 12: big-endian snapshot"},
      {"another mark", 12, 0x01020305, 4,
       "byte 12: byte order mark 0x01020305"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    if (std::string(c.name) == "a key repeated across blocks") {
      bytes.replace(c.at, 8, good.substr(c.at - 8 - 16, 8));
    } else {
      put_le(&bytes, c.at, c.value, c.width);
    }
    reseal(&bytes);
    const Refusals refused = refusals_of(bytes, scratch);
    EXPECT_TRUE(contains(refused.read, c.expected)) << refused.read;
    EXPECT_TRUE(contains(
        refused.load, c.expected_load.empty() ? c.expected : c.expected_load))
        << refused.load;
  }
  // Bytes after the trailer, which a stream leaves to its caller but a file
  // must not have.
  EXPECT_TRUE(contains(
      refusals_of(good + "x", scratch).load,
      "byte " + std::to_string(good.size()) + ": 1 byte follows the trailer"));
  // A version this library does not know, in a whole file or in one cut
  // just past the version.
  std::string future = good;
  put_le(&future, 8, 2, 4);
  for (const std::string &bytes : {future, future.substr(0, 12)}) {
    EXPECT_TRUE(contains(
        refusals_of(bytes, scratch).load,
        "byte 8: unknown format version 2 (this library reads version 1)"));
  }
  // A key that steps down inside a block to a key other than 0: the entry
  // and both keys are named.
  const auto key_at = [&](int entry) {
    uint64_t key = 0;
    std::memcpy(&key, good.data() + 36 + 8 + 16 * entry, 8);
    return key;
  };
  for (int entry : {1, 2, 3}) {
    SCOPED_TRACE("entry " + std::to_string(entry) + " takes entry 0's key");
    std::string bytes = good;
    bytes.replace(static_cast<size_t>(36 + 8 + 16 * entry), 8,
                  good.substr(36 + 8, 8));
    reseal(&bytes);
    const std::string expected = "byte " + std::to_string(36 + 8 + 16 * entry) +
                                 ": key " + std::to_string(key_at(0)) +
                                 " does not ascend past the key before it, " +
                                 std::to_string(key_at(entry - 1));
    const Refusals refused = refusals_of(bytes, scratch);
    EXPECT_TRUE(contains(refused.read, expected)) << refused.read;
    EXPECT_TRUE(contains(refused.load, expected)) << refused.load;
  }
  EXPECT_TRUE(contains(refusals_of("#!/bin/sh\n", scratch).load,
                       "byte 0: not a snapshot (no magic number)"));
  expect_no_leak();
}

TEST(SnapshotDamage, PathsAndOrdersThatCannotBeLoaded) {
  ScratchDirectory scratch;
  const std::string path = scratch.write("good.snap", small_snapshot());
  struct Case {
    std::string path;
    int order;
    std::string expected;
  };
  const Case cases[] = {
      {scratch.path("absent.snap"), 0,
       scratch.path("absent.snap") +
           ": cannot open: No such file or directory"},
      {scratch.path(), 0, scratch.path() + ": is a directory, not a snapshot"},
      {path, -1, path + ": order -1 asked for is outside 1 ... 65536"},
      {path, kMaxOrder + 1, "order 65537 asked for is outside"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.expected);
    char message[256] = "unchanged";
    EXPECT_EQ(bptree_load(c.path.c_str(), c.order, message, sizeof message),
              nullptr);
    EXPECT_TRUE(contains(message, c.expected)) << message;
  }
  // The message is cut to the buffer, and a null buffer is allowed.
  char tiny[8];
  EXPECT_EQ(
      bptree_load(scratch.path("absent.snap").c_str(), 0, tiny, sizeof tiny),
      nullptr);
  EXPECT_EQ(std::string(tiny), scratch.path("absent.snap").substr(0, 7));
  EXPECT_EQ(bptree_load(scratch.path("absent.snap").c_str(), 0, nullptr, 0),
            nullptr);
}

// The seeds that fuzz/make_corpus.py writes with a writer of its own, from
// docs/format.md: the valid ones load with the entries it put in them, and
// the damaged ones are refused for what was done to them.
TEST(SnapshotDamage, AnIndependentWritersFilesReadAsDescribed) {
  struct Case {
    const char *seed;
    int order;  // 0: refused
    Entries entries;
    const char *refusal;
  };
  Entries ten;
  for (uint64_t k = 0; k < 10; ++k) ten.emplace_back(k * k, k);
  Entries hundred;
  for (uint64_t k = 0; k < 100; ++k) hundred.emplace_back(3 * k + 1, k);
  const Case cases[] = {
      {"empty", 2, {}, ""},
      {"one", 1, {{7, 70}}, ""},
      {"ten_in_blocks_of_4", 2, ten, ""},
      {"edges_order_64",
       64,
       {{0, 1}, {uint64_t{1} << 63, 2}, {UINT64_MAX, 3}},
       ""},
      {"hundred_blocks_of_16", 3, hundred, ""},
      {"full_block", 5, Entries(ten.begin(), ten.begin() + 8), ""},
      {"truncated", 0, {}, "byte 150: truncated"},
      {"flipped_entry", 0, {}, "byte 40: block 0's checksum does not match"},
      {"flipped_header",
       0,
       {},
       "byte 32: the header's checksum does not match"},
      {"version_2", 0, {}, "byte 8: unknown format version 2"},
      {"descending",
       0,
       {},
       "byte 60: key 4 does not ascend past the key before it, 5"},
      {"trailing_byte", 0, {}, "byte 232: 1 byte follows the trailer"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.seed);
    const std::string path = std::string(SNAPSHOT_SEEDS) + "/" + c.seed;
    char message[256];
    BPTreeNode *root = bptree_load(path.c_str(), 0, message, sizeof message);
    if (c.order == 0) {
      EXPECT_EQ(root, nullptr);
      EXPECT_TRUE(contains(message, path + ": " + c.refusal)) << message;
      if (root != nullptr) bptree_destroy(&root);
      continue;
    }
    ASSERT_NE(root, nullptr) << message;
    EXPECT_EQ(root->order, c.order);
    EXPECT_EQ(model_difference(root, c.entries), "");
    bptree_destroy(&root);
  }
}

// ---- Saves that fail ----------------------------------------------------

// The names in directory other than . and ..
std::vector<std::string> names_in(const std::string &directory) {
  std::vector<std::string> names;
  DIR *dir = opendir(directory.c_str());
  if (dir == nullptr) return names;
  while (dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(dir);
  return names;
}

// A directory holding old.snap, the snapshot of `old`, and nothing else.
struct OldSnapshot {
  ScratchDirectory scratch;
  Entries old = random_entries(100, 21);
  std::string path = scratch.path("old.snap");
  std::string bytes;

  OldSnapshot() {
    BPTreeNode *tree = tree_from(3, old);
    char message[256];
    EXPECT_TRUE(bptree_save(tree, path.c_str(), message, sizeof message))
        << message;
    bptree_destroy(&tree);
    bytes = read_file(path);
  }

  // The old file is as it was and no temporary file is left beside it.
  void expect_untouched() const {
    EXPECT_EQ(read_file(path), bytes);
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"old.snap"});
    char message[256];
    BPTreeNode *loaded = bptree_load(path.c_str(), 0, message, sizeof message);
    ASSERT_NE(loaded, nullptr) << message;
    EXPECT_EQ(model_difference(loaded, old), "");
    bptree_destroy(&loaded);
  }
};

// Runs body in a forked child, which reports through its exit status, so that
// the limits and capabilities it takes stay out of this process. Returns
// the status, or -1 when the child did not exit.
template <typename Body>
int in_child(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs fails in a forked child under a file-size limit of 64 KiB, with
// SIGXFSZ ignored, so that the write that meets the limit fails instead of
// killing the child; fails must return false with its message there.
// Returns that message, or "" with the current test failed.
std::string message_at_size_limit(
    const std::function<bool(char *message, int message_size)> &fails) {
  ScratchDirectory messages;
  const std::string report = messages.path("message");
  const int status = in_child([&] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {64 * 1024, 64 * 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    char message[2048];
    if (fails(message, static_cast<int>(sizeof message))) return 1;
    FILE *out = std::fopen(report.c_str(), "w");
    if (out == nullptr) return 3;
    std::fputs(message, out);
    std::fclose(out);
    return 0;
  });
  EXPECT_EQ(status, 0) << "1: the write succeeded past the limit; 2: no limit";
  return status == 0 ? read_file(report) : "";
}

TEST(SnapshotSave, AFileSizeLimitFailsCleanly) {
  OldSnapshot old;
  BPTreeNode *tree = tree_from(64, random_entries(20000, 22));  // 320 KB
  const std::string message = message_at_size_limit([&](char *m, int size) {
    return bptree_save(tree, old.path.c_str(), m, size);
  });
  bptree_destroy(&tree);
  EXPECT_TRUE(contains(message, old.path + ": writing " + old.path + ".tmp-"))
      << message;
  EXPECT_TRUE(contains(message, "cannot write: File too large")) << message;
  old.expect_untouched();
}

TEST(SnapshotSave, AMissingDirectoryFailsCleanly) {
  OldSnapshot old;
  BPTreeNode *tree = tree_from(2, random_entries(10, 23));
  const std::string path = old.scratch.path("missing/new.snap");
  char message[256];
  EXPECT_FALSE(bptree_save(tree, path.c_str(), message, sizeof message));
  EXPECT_TRUE(contains(message, path + ": cannot create a temporary file in " +
                                    old.scratch.path("missing") +
                                    ": No such file or directory"))
      << message;
  bptree_destroy(&tree);
  old.expect_untouched();
}

// Root passes every permission check by CAP_DAC_OVERRIDE, so the child drops
// that capability (and CAP_FOWNER, CAP_DAC_READ_SEARCH) from its effective
// set first; then a directory of mode 0555 refuses it as it would anyone.
bool drop_permission_overrides() {
  if (geteuid() != 0) return true;
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
    data[cap / 32].effective &= ~(1U << (cap % 32));
  }
  return syscall(SYS_capset, &header, data) == 0;
}

TEST(SnapshotSave, AReadOnlyDirectoryFailsCleanly) {
  OldSnapshot old;
  BPTreeNode *tree = tree_from(2, random_entries(10, 24));
  ScratchDirectory messages;
  const std::string report = messages.path("message");
  ASSERT_EQ(chmod(old.scratch.path().c_str(), 0555), 0);
  const int status = in_child([&] {
    if (!drop_permission_overrides()) return 3;
    // The check that the directory really refuses this process.
    const std::string probe = old.scratch.path("probe");
    FILE *file = std::fopen(probe.c_str(), "w");
    if (file != nullptr) {
      std::fclose(file);
      std::remove(probe.c_str());
      return 3;
    }
    char message[256];
    if (bptree_save(tree, old.path.c_str(), message, sizeof message)) return 1;
    FILE *out = std::fopen(report.c_str(), "w");
    if (out == nullptr) return 4;
    std::fputs(message, out);
    std::fclose(out);
    return 0;
  });
  chmod(old.scratch.path().c_str(), 0755);
  bptree_destroy(&tree);
  if (status == 3) {
    GTEST_SKIP() << "this process cannot be refused by a directory's mode "
                    "(no capability to drop)";
  }
  ASSERT_EQ(status, 0) << "1: saved into a read-only directory";
  const std::string message = read_file(report);
  EXPECT_TRUE(contains(message, old.path +
                                    ": cannot create a temporary file in " +
                                    old.scratch.path() + ": Permission denied"))
      << message;
  old.expect_untouched();
}

// The byte a failed write names is one that reached the file: at a limit of
// 64 KiB, the limit itself, counted from where the snapshot began on the
// stream, whatever stdio still held.
TEST(SnapshotSave, AFailedWriteNamesTheBytesThatReachedTheFile) {
  BPTreeNode *tree = tree_from(64, random_entries(20000, 22));  // 320 KB
  ScratchDirectory scratch;
  const std::string path = scratch.path("limited.snap");
  const std::string message = message_at_size_limit([&](char *m, int size) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return true;
    // The caller's own 100 bytes, still in the stream's buffer.
    std::fputs(std::string(100, '#').c_str(), file);
    const bool written = bptree_write(tree, file, m, size);
    std::fclose(file);
    return written;
  });
  bptree_destroy(&tree);
  EXPECT_EQ(message, "byte " + std::to_string(64 * 1024 - 100) +
                         ": cannot write: File too large");
}

// A stream with no position (a memory stream of 150 bytes) names the bytes
// flushed before the failure: the header and the first block of four, 108.
TEST(SnapshotSave, AFailedStreamNamesTheBytesFlushedBeforeIt) {
  BPTreeNode *tree = tree_from(2, random_entries(10, 52));
  char buffer[150];
  FILE *stream = fmemopen(buffer, sizeof buffer, "w");
  ASSERT_NE(stream, nullptr);
  char message[256];
  EXPECT_FALSE(snapshot_internal::write_snapshot(tree, stream, kSmallBlock,
                                                 message, sizeof message));
  EXPECT_EQ(std::string(message).rfind("byte 108: cannot write: ", 0), 0u)
      << message;
  std::fclose(stream);
  bptree_destroy(&tree);
}

// A device that takes nothing fails the write at its first flush, the final
// one for an empty tree, and says why.
TEST(SnapshotSave, AFullDeviceFailsAtByteZero) {
  for (const Entries &entries : {Entries{}, random_entries(3, 5)}) {
    SCOPED_TRACE(std::to_string(entries.size()) + " entries");
    FILE *full = std::fopen("/dev/full", "wb");
    if (full == nullptr) GTEST_SKIP() << "no /dev/full";
    BPTreeNode *tree = tree_from(2, entries);
    char message[256];
    EXPECT_FALSE(bptree_write(tree, full, message, sizeof message));
    EXPECT_EQ(std::string(message),
              "byte 0: cannot write: No space left on device");
    std::fclose(full);
    bptree_destroy(&tree);
  }
}

// Saves a tree of order 2 holding entries to path, or says why it did not.
testing::AssertionResult saved(const Entries &entries,
                               const std::string &path) {
  BPTreeNode *tree = tree_from(2, entries);
  char message[2048] = "stale";  // two paths of names up to 255 bytes
  const bool ok = bptree_save(tree, path.c_str(), message, sizeof message);
  bptree_destroy(&tree);
  if (!ok) return testing::AssertionFailure() << message;
  if (message[0] != '\0') {
    return testing::AssertionFailure() << "a message left: " << message;
  }
  return testing::AssertionSuccess();
}

// "" when the snapshot at path loads as entries, else what differs.
std::string loaded_difference(const std::string &path, const Entries &entries) {
  char message[2048];
  BPTreeNode *loaded = bptree_load(path.c_str(), 0, message, sizeof message);
  if (loaded == nullptr) return message;
  const std::string difference = model_difference(loaded, entries);
  bptree_destroy(&loaded);
  return difference;
}

TEST(SnapshotSave, ABareNameSavesInTheWorkingDirectory) {
  ScratchDirectory scratch;
  WorkingDirectory inside(scratch.path());
  const Entries entries = random_entries(50, 31);
  ASSERT_TRUE(saved(entries, "tree.snap"));
  EXPECT_EQ(names_in("."), std::vector<std::string>{"tree.snap"});
  EXPECT_EQ(loaded_difference("tree.snap", entries), "");
}

// Whether text is whole UTF-8 (no sequence cut short or begun midway).
bool is_utf8(const std::string &text) {
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80    ? 1
                          : lead >= 0xF0 ? 4
                          : lead >= 0xE0 ? 3
                          : lead >= 0xC0 ? 2
                                         : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t j = 1; j < length; ++j) {
      if ((static_cast<unsigned char>(text[i + j]) & 0xC0) != 0x80) {
        return false;
      }
    }
    i += length;
  }
  return true;
}

// A name as long as the file system allows saves: the temporary's name is
// cut to fit beside it, on a character's boundary. A save that fails at a
// file-size limit shows the temporary's name in its message.
TEST(SnapshotSave, ANameAtTheFileSystemsLimitSaves) {
  ScratchDirectory scratch;
  std::string accented;
  while (accented.size() < 250) accented += "\xC3\xA9";  // é, two bytes
  // A name need not be UTF-8: bytes that all look like a character's
  // middle are cut where they must be, three at the most.
  const std::string names[] = {std::string(250, 'n'), std::string(255, 'n'),
                               accented, "x" + accented + "y",
                               std::string(255, '\xA9')};
  for (const std::string &name : names) {
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    const std::string path = scratch.path(name);
    const Entries entries = random_entries(20, 32);
    ASSERT_TRUE(saved(entries, path));
    EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{name});
    EXPECT_EQ(loaded_difference(path, entries), "");

    BPTreeNode *large = tree_from(64, random_entries(20000, 33));
    const std::string failure = message_at_size_limit([&](char *m, int size) {
      return bptree_save(large, path.c_str(), m, size);
    });
    bptree_destroy(&large);
    const std::string prefix = path + ": writing " + scratch.path("");
    ASSERT_EQ(failure.rfind(prefix, 0), 0u) << failure;
    const std::string temporary = failure.substr(
        prefix.size(), failure.find(':', prefix.size()) - prefix.size());
    EXPECT_LE(temporary.size(), 255u) << temporary;
    EXPECT_GE(temporary.size(), is_utf8(name) ? 254u : 252u) << temporary;
    EXPECT_EQ(temporary.substr(temporary.size() - 21, 5), ".tmp-");
    EXPECT_EQ(is_utf8(temporary), is_utf8(name)) << temporary;
    EXPECT_EQ(temporary.substr(0, 100), name.substr(0, 100));
    std::remove(path.c_str());
  }
}

// A save through a symbolic link replaces the file it names, beside that
// file, and leaves the link as it was; a link to nothing makes the file.
TEST(SnapshotSave, ThroughASymbolicLinkReplacesItsTarget) {
  struct Case {
    const char *name;
    const char *link_text;  // what the link (in links/) says
    const char *second;     // a second link it passes through, or null
    const char *target;     // the file replaced, in files/
    bool exists;            // whether the target is there before
  };
  const Case cases[] = {
      {"a relative link", "../files/tree.snap", nullptr, "tree.snap", true},
      {"an absolute link", nullptr, nullptr, "tree.snap", true},
      {"a chain of two links", "hop", "../files/tree.snap", "tree.snap", true},
      {"a link to nothing", "../files/new.snap", nullptr, "new.snap", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDirectory scratch;
    ASSERT_EQ(mkdir(scratch.path("links").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(scratch.path("files").c_str(), 0755), 0);
    const std::string target = scratch.path("files/") + c.target;
    if (c.exists) scratch.write("files/tree.snap", "old");
    const std::string link_text = c.link_text != nullptr ? c.link_text : target;
    const std::string link = scratch.path("links/link.snap");
    ASSERT_EQ(symlink(link_text.c_str(), link.c_str()), 0);
    if (c.second != nullptr) {
      ASSERT_EQ(symlink(c.second, scratch.path("links/hop").c_str()), 0);
    }
    const Entries entries = random_entries(30, 34);
    ASSERT_TRUE(saved(entries, link));
    struct stat status;
    ASSERT_EQ(lstat(link.c_str(), &status), 0);
    EXPECT_TRUE(S_ISLNK(status.st_mode));
    char text[512];
    const ssize_t length = readlink(link.c_str(), text, sizeof text);
    EXPECT_EQ(std::string(text, static_cast<size_t>(length > 0 ? length : 0)),
              link_text);
    EXPECT_EQ(names_in(scratch.path("files")),
              std::vector<std::string>{c.target});
    EXPECT_EQ(loaded_difference(target, entries), "");
  }
  // 40 links are followed, as the kernel follows them; one more is a loop.
  for (int links : {40, 41}) {
    SCOPED_TRACE(std::to_string(links) + " links");
    ScratchDirectory chain;
    for (int i = 0; i < links; ++i) {
      const std::string next = i + 1 < links ? "link" + std::to_string(i + 1)
                                             : std::string("tree.snap");
      ASSERT_EQ(
          symlink(next.c_str(), chain.path("link" + std::to_string(i)).c_str()),
          0);
    }
    const std::string first = chain.path("link0");
    const Entries entries = random_entries(5, 35);
    if (links == 40) {
      ASSERT_TRUE(saved(entries, first));
      EXPECT_EQ(loaded_difference(chain.path("tree.snap"), entries), "");
    } else {
      EXPECT_FALSE(saved(entries, first));
      EXPECT_EQ(names_in(chain.path()).size(), 41u);  // the links alone
    }
  }
  // Links in a loop name no file.
  ScratchDirectory scratch;
  const std::string a = scratch.path("a");
  ASSERT_EQ(symlink("b", a.c_str()), 0);
  ASSERT_EQ(symlink("a", scratch.path("b").c_str()), 0);
  BPTreeNode *tree = bptree_init(2);
  char message[512];
  EXPECT_FALSE(bptree_save(tree, a.c_str(), message, sizeof message));
  EXPECT_EQ(std::string(message),
            a + ": cannot follow its links: Too many levels of symbolic links");
  bptree_destroy(&tree);
}

// Restores the umask it replaced when it goes.
class Umask {
 public:
  explicit Umask(mode_t mask) : previous_(umask(mask)) {}
  ~Umask() { umask(previous_); }
  Umask(const Umask &) = delete;
  Umask &operator=(const Umask &) = delete;

 private:
  mode_t previous_;
};

// A file replaced keeps its permission bits whatever the umask; a new one
// gets 0666 less the umask.
TEST(SnapshotSave, KeepsTheModeOfTheFileItReplaces) {
  struct Case {
    int existing;  // the old file's mode, or -1 for none
    mode_t mask;
    mode_t expected;
  };
  const Case cases[] = {
      {0600, 022, 0600}, {0640, 022, 0640}, {0664, 022, 0664},
      {0604, 077, 0604}, {-1, 022, 0644},   {-1, 027, 0640},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE("mode " + std::to_string(c.existing) + ", umask " +
                 std::to_string(c.mask));
    ScratchDirectory scratch;
    const std::string path = scratch.path("tree.snap");
    if (c.existing >= 0) {
      scratch.write("tree.snap", "old");
      ASSERT_EQ(chmod(path.c_str(), static_cast<mode_t>(c.existing)), 0);
    }
    Umask mask(c.mask);
    ASSERT_TRUE(saved(random_entries(10, 35), path));
    struct stat status;
    ASSERT_EQ(stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, c.expected);
  }
}

// A rename that fails (over a directory) removes the temporary file and
// leaves what was there.
TEST(SnapshotSave, AFailedRenameLeavesNoTemporary) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("taken");
  ASSERT_EQ(mkdir(path.c_str(), 0755), 0);
  scratch.write("taken/inside", "kept");
  BPTreeNode *tree = tree_from(2, random_entries(10, 36));
  char message[512];
  EXPECT_FALSE(bptree_save(tree, path.c_str(), message, sizeof message));
  bptree_destroy(&tree);
  EXPECT_TRUE(contains(message, path + ": cannot rename " + path + ".tmp-"))
      << message;
  EXPECT_TRUE(contains(message, " over " + path + ": Is a directory"))
      << message;
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"taken"});
  EXPECT_EQ(read_file(scratch.path("taken/inside")), "kept");
}

// Threads saving to one path at once each make a temporary of their own and
// succeed; the path ends holding one of their snapshots, whole.
TEST(SnapshotSave, SavesFromSeveralThreadsAtOnceEachSucceed) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("shared.snap");
  constexpr int kThreads = 4;
  constexpr int kSaves = 25;
  std::vector<Entries> entries;
  for (int t = 0; t < kThreads; ++t) {
    entries.push_back(random_entries(200, 40 + static_cast<uint32_t>(t)));
  }
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      BPTreeNode *tree = tree_from(2, entries[static_cast<size_t>(t)]);
      char message[512];
      for (int i = 0; i < kSaves; ++i) {
        if (!bptree_save(tree, path.c_str(), message, sizeof message)) {
          ++failures[static_cast<size_t>(t)];
        }
      }
      bptree_destroy(&tree);
    });
  }
  for (std::thread &thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(names_in(scratch.path()), std::vector<std::string>{"shared.snap"});
  char message[512];
  BPTreeNode *loaded = bptree_load(path.c_str(), 0, message, sizeof message);
  ASSERT_NE(loaded, nullptr) << message;
  bool one_of_them = false;
  for (const Entries &saved : entries) {
    one_of_them = one_of_them || model_difference(loaded, saved) == "";
  }
  EXPECT_TRUE(one_of_them);
  bptree_destroy(&loaded);
}

// Every load and save closes what it opened, whether it succeeds or fails.
TEST(SnapshotSave, LoadsAndSavesLeaveNoDescriptorOpen) {
  const auto open_descriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  ScratchDirectory scratch;
  const std::string good = scratch.path("good.snap");
  ASSERT_TRUE(saved(random_entries(10, 50), good));
  scratch.write("damaged.snap",
                "\x89"
                "DXSNAP\n and then nothing");
  ASSERT_EQ(mkdir(scratch.path("taken").c_str(), 0755), 0);
  const auto before = open_descriptors();
  for (const std::string &path :
       {good, scratch.path("damaged.snap"), scratch.path("taken"),
        scratch.path("absent.snap")}) {
    char message[512];
    BPTreeNode *root = bptree_load(path.c_str(), 0, message, sizeof message);
    if (root != nullptr) bptree_destroy(&root);
  }
  for (const std::string &path :
       {good, scratch.path("taken"), scratch.path("no/such/file")}) {
    (void)saved(random_entries(10, 51), path);
  }
  EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
