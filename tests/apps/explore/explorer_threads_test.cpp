// Explorers on several threads at once: each listens to the index on its own
// thread only, so each sees the parts of its own commands, as many as when it
// runs alone, and every part about its own tree.
#include <directory_index/bptree.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "explorer.h"
#include "memory_stream.h"

namespace {

struct Session {
  int64_t parts = 0;
  int64_t strangers = 0;  // parts whose index event names another tree
  std::string err;
};

// Runs lines through a new explorer of order 2, counting its parts.
void run_explorer(const std::vector<std::string> &lines, Session *run) {
  MemoryStream out;
  MemoryStream err;
  Explorer *self = nullptr;
  ExplorerConfig config{2, 8, false, "t", out.file(), err.file()};
  config.on_part = [&](const ExplorerPart &part) {
    ++run->parts;
    if (part.index_event != nullptr && part.index_event->root != self->tree()) {
      ++run->strangers;
    }
  };
  Explorer explorer(config);
  self = &explorer;
  for (size_t i = 0; i < lines.size(); ++i) {
    bool changed;
    explorer.run_line(lines[i], static_cast<int64_t>(i) + 1, &changed);
  }
  run->err = err.take();
}

TEST(ExplorerThreads, TwoExplorersEachSeeTheirOwnParts) {
  std::vector<std::string> lines;
  uint64_t state = 7;
  for (int i = 0; i < 3000; ++i) {
    state = state * 6364136223846793005u + 1442695040888963407u;
    const uint64_t key = (state >> 33) % 1000;
    const char *command = i % 3 == 2   ? "delete "
                          : i % 5 == 4 ? "find "
                                       : "insert ";
    lines.push_back(command + std::to_string(key));
  }
  lines.push_back("range 100 300");

  Session alone;
  run_explorer(lines, &alone);
  ASSERT_EQ(alone.err, "");
  ASSERT_GT(alone.parts, 1000);
  EXPECT_EQ(alone.strangers, 0);

  Session first;
  Session second;
  std::thread a(run_explorer, std::cref(lines), &first);
  std::thread b(run_explorer, std::cref(lines), &second);
  a.join();
  b.join();
  for (const Session *run : {&first, &second}) {
    EXPECT_EQ(run->err, "");
    EXPECT_EQ(run->parts, alone.parts);
    EXPECT_EQ(run->strangers, 0);
  }
}

}  // namespace
