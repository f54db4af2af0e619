// A save killed at any moment: a child process saves a tree of a million
// entries over an existing snapshot and is killed by SIGKILL after a random
// delay, again and again. After every kill the path must hold the snapshot
// it held before or the child's whole new one, byte for byte, and load.
// A kill leaves the page cache as it was, so this shows the replacement is
// atomic (never written in place, never torn); that it survives a power
// loss rests on the fsyncs, which no kill can show.
#include <directory_index/bptree.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr int64_t kEntries = 1000000;
constexpr int kKills = 200;

// Keys 2i + parity for i < kEntries, each with the value i.
BPTreeNode *tree_of_parity(uint64_t parity) {
  std::vector<uint64_t> keys(kEntries);
  std::vector<uint64_t> data(kEntries);
  for (int64_t i = 0; i < kEntries; ++i) {
    keys[static_cast<size_t>(i)] = 2 * static_cast<uint64_t>(i) + parity;
    data[static_cast<size_t>(i)] = static_cast<uint64_t>(i);
  }
  return bptree_bulk_load(64, keys.data(), data.data(), kEntries);
}

// Removes every file in directory but keep: the temporary files of killed
// saves, which only a crash leaves behind.
void remove_others(const std::string &directory, const std::string &keep) {
  DIR *dir = opendir(directory.c_str());
  ASSERT_NE(dir, nullptr);
  std::vector<std::string> stray;
  while (dirent *entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != ".." && name != keep) stray.push_back(name);
  }
  closedir(dir);
  for (const std::string &name : stray) {
    std::remove((directory + "/" + name).c_str());
  }
}

TEST(SnapshotKill, AKilledSaveLeavesTheOldSnapshotOrTheNew) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("tree.snap");
  BPTreeNode *trees[2] = {tree_of_parity(0), tree_of_parity(1)};
  char message[256];
  // The bytes each tree saves as: the writer is deterministic.
  std::string bytes[2];
  double save_seconds = 0;
  for (int t = 1; t >= 0; --t) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bptree_save(trees[t], path.c_str(), message, sizeof message))
        << message;
    save_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
            .count();
    bytes[t] = read_file(path);
  }
  // Delays up to a quarter past one save's time, so that some saves finish.
  std::mt19937 random(2026);
  std::uniform_int_distribution<int> delay_us(
      0, static_cast<int>(save_seconds * 1.25e6) + 1);

  int held = 0;  // which tree the path holds
  int old_count = 0;
  int new_count = 0;
  int other_count = 0;
  for (int kill_index = 0; kill_index < kKills; ++kill_index) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      _exit(bptree_save(trees[1 - held], path.c_str(), nullptr, 0) ? 0 : 1);
    }
    usleep(static_cast<useconds_t>(delay_us(random)));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // A save that ran to its end must have succeeded.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }

    const std::string now = read_file(path);
    if (now == bytes[held]) {
      ++old_count;
    } else if (now == bytes[1 - held]) {
      ++new_count;
      held = 1 - held;
    } else {
      ++other_count;
      ADD_FAILURE() << "after kill " << kill_index << " the path holds "
                    << now.size() << " bytes, neither snapshot";
      break;
    }
    // Every tenth time, the file is loaded too, not only compared.
    if (kill_index % 10 == 0) {
      BPTreeNode *loaded =
          bptree_load(path.c_str(), 0, message, sizeof message);
      ASSERT_NE(loaded, nullptr) << message;
      uint64_t data = 0;
      EXPECT_TRUE(
          bptree_search(loaded, 2 * 777 + static_cast<uint64_t>(held), &data));
      EXPECT_EQ(data, 777U);
      bptree_destroy(&loaded);
    }
    remove_others(scratch.path(), "tree.snap");
  }
  std::printf(
      "kills: %d; the old snapshot after %d, the new after %d, "
      "anything else after %d (one save: %.0f ms)\n",
      kKills, old_count, new_count, other_count, save_seconds * 1e3);
  RecordProperty("old", old_count);
  RecordProperty("new", new_count);
  RecordProperty("other", other_count);
  EXPECT_EQ(other_count, 0);
  // Kills fell both before the rename and after it.
  EXPECT_GT(old_count, 0);
  EXPECT_GT(new_count, 0);
  bptree_destroy(&trees[0]);
  bptree_destroy(&trees[1]);
}

}  // namespace
