// The atomic replace on its own, with writers that fail on purpose: what a
// failure returns and says, a flush that meets a file-size limit, and stale
// temporary files at the names a replace would take. Its use through
// bptree_save (links, modes, long names, threads) is in the snapshot's
// tests.
#include "atomic_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "process.h"

namespace {

using directory_index::atomic_replace_file;

// Writes the text that context points to.
int write_text(FILE *file, void *context, std::string *) {
  const auto *text = static_cast<const std::string *>(context);
  std::fputs(text->c_str(), file);
  return 0;
}

// Writes a little, then fails as a full disk would.
int write_then_fail(FILE *file, void *, std::string *reason) {
  std::fputs("partial", file);
  *reason = "the writer's own reason";
  return ENOSPC;
}

TEST(AtomicFile, AWritersFailureIsReturnedAndNamed) {
  ScratchDirectory scratch;
  const std::string path = scratch.write("file", "old");
  std::string message;
  EXPECT_EQ(
      atomic_replace_file(path.c_str(), &write_then_fail, nullptr, &message),
      ENOSPC);
  const std::string prefix = path + ": writing " + path + ".tmp-";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_EQ(message.substr(message.size() - 25), ": the writer's own reason")
      << message;
  EXPECT_EQ(read_file(path), "old");

  const std::string text = "new";
  EXPECT_EQ(atomic_replace_file(path.c_str(), &write_text,
                                const_cast<std::string *>(&text), &message),
            0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(read_file(path), "new");
}

// What the writer left in the stream's buffer is flushed by the replace,
// and a flush that fails is the replace's failure, with its errno.
TEST(AtomicFile, AFlushThatMeetsALimitFails) {
  ScratchDirectory scratch;
  const std::string path = scratch.write("file", "old");
  const std::string text(1000, 'x');
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {100, 100};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::string message;
    const int error = atomic_replace_file(
        path.c_str(), &write_text, const_cast<std::string *>(&text), &message);
    const bool named =
        message.find(": cannot write: File too large") != std::string::npos;
    _exit(error == EFBIG && named ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: not EFBIG and its reason; 2: no limit";
  EXPECT_EQ(read_file(path), "old");
}

// A temporary file left at the name a replace tries (a crash, and the same
// process id again) is passed over for the next name, up to 100 tries; it is
// never opened or removed.
TEST(AtomicFile, StaleTemporariesArePassedOver) {
  ScratchDirectory scratch;
  const std::string path = scratch.path("file");
  // A failed replace names its temporary, and so the count it took.
  std::string message;
  ASSERT_NE(
      atomic_replace_file(path.c_str(), &write_then_fail, nullptr, &message),
      0);
  const size_t at = message.find(".tmp-");
  ASSERT_NE(at, std::string::npos) << message;
  const unsigned long long last =
      std::strtoull(message.substr(at + 5, 16).c_str(), nullptr, 16);
  const auto stale_name = [&](unsigned long long serial) {
    char name[64];
    std::snprintf(name, sizeof name, "file.tmp-%016llx", serial);
    return std::string(name);
  };
  // 99 stale files: the 100th try succeeds.
  for (unsigned long long serial = last + 1; serial <= last + 99; ++serial) {
    scratch.write(stale_name(serial), "stale");
  }
  const std::string text = "new";
  EXPECT_EQ(atomic_replace_file(path.c_str(), &write_text,
                                const_cast<std::string *>(&text), &message),
            0)
      << message;
  EXPECT_EQ(read_file(path), "new");
  EXPECT_EQ(read_file(scratch.path(stale_name(last + 99))), "stale");
  // 100 more: every try finds a file, and the replace gives up.
  const unsigned long long next = last + 101;
  for (unsigned long long serial = next; serial < next + 100; ++serial) {
    scratch.write(stale_name(serial), "stale");
  }
  EXPECT_EQ(atomic_replace_file(path.c_str(), &write_text,
                                const_cast<std::string *>(&text), &message),
            EEXIST);
  EXPECT_EQ(message, path + ": cannot create a temporary file in " +
                         scratch.path() + ": File exists");
  EXPECT_EQ(read_file(path), "new");
}

}  // namespace
