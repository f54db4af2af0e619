// Runs bptree-explore as a process: batches from a script and from standard
// input, bad command lines, and a session at a terminal.
#include <directory_index/version.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "process.h"

namespace {

constexpr char kUsage[] =
    "usage: bptree-explore [--order N] [--html FILE] [SCRIPT]\n"
    "       bptree-explore --help | --version\n";

class ExploreProgram : public testing::Test {
 protected:
  ScratchDirectory scratch_;
};

TEST_F(ExploreProgram, BatchStopsAtTheFirstError) {
  const std::string script = scratch_.write(
      "session", "# three keys\ninsert 1 2 3\nfind 2\n\nbogus\ninsert 4\n");
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {script});
  EXPECT_EQ(run.out, "inserted 1\ninserted 2\ninserted 3\n2 = 2\n");
  EXPECT_EQ(run.err, script + ":5: unknown command 'bogus' (try 'help')\n");
  EXPECT_EQ(run.status, 1);
}

TEST_F(ExploreProgram, BatchFromStandardInput) {
  const std::string input = "insert 1 2 3 4 5\nprint\nset 0x10\n";
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{}, {"-"}}) {
    SCOPED_TRACE(args.size());
    const ProcessRun run = run_process(EXPLORE_PROGRAM, args, input);
    EXPECT_EQ(run.out,
              "inserted 1\ninserted 2\ninserted 3\ninserted 4\ninserted 5\n"
              "[3]\n  [1, 2]\n  [3, 4, 5]\n");
    EXPECT_EQ(run.err,
              "<stdin>:3: missing word for 'set'; usage: set KEY VALUE\n");
    EXPECT_EQ(run.status, 1);
  }
  const ProcessRun quit = run_process(EXPLORE_PROGRAM, {"--order", "1"},
                                      "insert 1 2 3\nprint\nquit\nbogus\n");
  EXPECT_EQ(quit.out,
            "inserted 1\ninserted 2\ninserted 3\n[2]\n  [1]\n  [2, 3]\n");
  EXPECT_EQ(quit.err, "");
  EXPECT_EQ(quit.status, 0);
}

// The library only reports a DIRINDEX_SEARCH that does not take effect; the
// program prints the report first, and the session runs as ever.
TEST_F(ExploreProgram, PrintsTheLibrarysReportOfABadSearchPath) {
  setenv("DIRINDEX_SEARCH", "avx", 1);
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {}, "insert 1\n");
  unsetenv("DIRINDEX_SEARCH");
  EXPECT_EQ(run.out, "inserted 1\n");
  const std::string start =
      "bptree-explore: DIRINDEX_SEARCH=avx: not a search path (portable, avx2, "
      "avx512); searching with ";
  EXPECT_EQ(run.err.substr(0, start.size()), start);
  EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
  EXPECT_EQ(run.status, 0);
}

TEST_F(ExploreProgram, BadCommandLinesGetTheUsage) {
  const std::string script = scratch_.write("script", "insert 1\n");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--verbose"}, "unknown option '--verbose'"},
      {{"-x", script}, "unknown option '-x'"},
      {{"--orderly"}, "unknown option '--orderly'"},
      {{"--order"}, "--order needs a value"},
      {{"--order="},
       "bad --order value: '' is not a number (decimal or 0x hexadecimal)"},
      {{"--order", "0"}, "bad --order value: order 0 is outside 1 ... 65536"},
      {{"--order=1073741824"},
       "bad --order value: order 1073741824 is outside 1 ... 65536"},
      {{"--order", "two"},
       "bad --order value: 'two' is not a number (decimal or 0x hexadecimal)"},
      {{"--html"}, "--html needs a value"},
      {{script, script}, "more than one SCRIPT: '" + script + "'"},
      {{scratch_.path("absent")},
       "cannot read '" + scratch_.path("absent") +
           "': No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    const ProcessRun run = run_process(EXPLORE_PROGRAM, c.args, "insert 1\n");
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "bptree-explore: " + c.message + "\n" + kUsage);
    EXPECT_EQ(run.status, 2);
  }
}

// --help prints the usage line and then the command table, as `help` in a
// session writes it.
TEST_F(ExploreProgram, HelpGoesToStandardOutput) {
  const ProcessRun session = run_process(EXPLORE_PROGRAM, {}, "help\n");
  ASSERT_EQ(session.status, 0);
  EXPECT_NE(session.out.find("  trace on|off "), std::string::npos);
  for (const char *option : {"--help", "-h"}) {
    SCOPED_TRACE(option);
    const ProcessRun run = run_process(EXPLORE_PROGRAM, {option});
    EXPECT_EQ(run.out, kUsage + session.out);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// --version names the library's version, the one linked, alone on a line.
TEST_F(ExploreProgram, VersionNamesTheLibrarysVersion) {
  const ProcessRun run = run_process(EXPLORE_PROGRAM, {"--version"});
  EXPECT_EQ(run.out, std::string("bptree-explore (directory-index) ") +
                         DIRECTORY_INDEX_VERSION_STRING + "\n");
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.status, 0);
}

// A page that cannot be written (no such directory) or fails as it is
// written (a full disk) fails the run; the session itself runs whole, and a
// batch's own error keeps its line first.
TEST_F(ExploreProgram, PageThatCannotBeWrittenFailsTheRun) {
  const std::string script = scratch_.write("session", "insert 1\n");
  const std::string stops = scratch_.write("stops", "insert 1\nbogus\n");
  const struct {
    std::string page;
    std::string why;
  } cases[] = {
      {"/dev/full", "No space left on device"},
      {scratch_.path("no/page.html"), "No such file or directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.page);
    const std::string cannot_write =
        "bptree-explore: cannot write '" + c.page + "': " + c.why + "\n";
    const ProcessRun run =
        run_process(EXPLORE_PROGRAM, {"--html", c.page, script});
    EXPECT_EQ(run.out, "inserted 1\n");
    EXPECT_EQ(run.err, cannot_write);
    EXPECT_EQ(run.status, 1);

    const ProcessRun stopped =
        run_process(EXPLORE_PROGRAM, {"--html", c.page, stops});
    EXPECT_EQ(
        stopped.err,
        stops + ":2: unknown command 'bogus' (try 'help')\n" + cannot_write);
    EXPECT_EQ(stopped.status, 1);
  }
}

// Graphviz without its plugins (GVBINDIR naming an empty directory) lays out
// nothing: the session runs, the page is written without frames, and the run
// fails saying why.
TEST_F(ExploreProgram, FramesThatGraphvizCannotLayOutFailTheRun) {
  const std::string script = scratch_.write("session", "insert 1\n");
  const std::string page = scratch_.path("page.html");
  const ProcessRun run = run_process(
      "/usr/bin/env",
      {"GVBINDIR=" + scratch_.path(), EXPLORE_PROGRAM, "--html", page, script});
  EXPECT_EQ(run.out, "inserted 1\n");
  const std::string last_line =
      "bptree-explore: Graphviz could not lay out every step\n";
  ASSERT_GE(run.err.size(), last_line.size());
  EXPECT_EQ(run.err.substr(run.err.size() - last_line.size()), last_line);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(count_occurrences(read_file(page), "<figure"), 0);
}

// A session at a pseudo-terminal, read up to each prompt.
class Terminal {
 public:
  Terminal() {
    pid_ = forkpty(&fd_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      setenv("TERM", "vt100", 1);
      char program[] = EXPLORE_PROGRAM;
      char *argv[] = {program, nullptr};
      execv(program, argv);
      _exit(127);
    }
  }
  ~Terminal() {
    if (fd_ >= 0) close(fd_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  bool started() const { return pid_ > 0; }

  // Everything the terminal shows until text appears, or what it showed
  // within the time limit.
  std::string read_until(const std::string &text) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (shown_.find(text) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[1024];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) break;
      shown_.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = shown_.find(text);
    found_ = end != std::string::npos;
    const size_t cut = found_ ? end + text.size() : shown_.size();
    std::string result = shown_.substr(0, cut);
    shown_.erase(0, cut);
    return result;
  }

  // Whether text appeared within the time limit; what came before it is
  // dropped.
  bool wait_for(const std::string &text) {
    read_until(text);
    return found_;
  }

  void type(const std::string &keys) {
    ASSERT_EQ(write(fd_, keys.data(), keys.size()),
              static_cast<ssize_t>(keys.size()));
  }

  int wait_status() {
    read_until("\x04never shown");  // drain until the program closes
    int status = 0;
    // Still running after the time limit: it is stuck, and fails the test.
    if (waitpid(pid_, &status, WNOHANG) == 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  int fd_ = -1;
  pid_t pid_ = -1;
  std::string shown_;
  bool found_ = false;  // by the last read_until
};

TEST(ExploreTerminal, PromptsAndGoesOnAfterAnError) {
  Terminal terminal;
  ASSERT_TRUE(terminal.started());
  EXPECT_TRUE(terminal.wait_for("bptree> "));
  terminal.type("insert 5 0x6\r");
  EXPECT_NE(terminal.read_until("bptree> ").find("inserted 5\r\ninserted 6"),
            std::string::npos);
  terminal.type("delete seven\r");
  EXPECT_NE(terminal.read_until("bptree> ")
                .find("<stdin>:2: 'seven' is not a number (decimal or 0x "
                      "hexadecimal)"),
            std::string::npos);
  // The error changed nothing and the session goes on; the up arrow brings
  // back the first line from the history.
  terminal.type("find 5 6\r");
  EXPECT_NE(terminal.read_until("bptree> ").find("5 = 5\r\n6 = 6"),
            std::string::npos);
  terminal.type("\x1b[A\x1b[A\x1b[A");
  terminal.type("\r");
  EXPECT_NE(terminal.read_until("bptree> ").find("replaced 5\r\nreplaced 6"),
            std::string::npos);
  terminal.type("quit\r");
  EXPECT_EQ(terminal.wait_status(), 0);
}

TEST(ExploreTerminal, BlankLinesStayOutOfTheHistoryAndEndOfInputEnds) {
  Terminal terminal;
  ASSERT_TRUE(terminal.started());
  EXPECT_TRUE(terminal.wait_for("bptree> "));
  terminal.type("insert 9\r");
  EXPECT_NE(terminal.read_until("bptree> ").find("inserted 9"),
            std::string::npos);
  terminal.type("   \r");
  EXPECT_TRUE(terminal.wait_for("bptree> "));
  // One step back is the insertion, not the blank line.
  terminal.type("\x1b[A\r");
  EXPECT_NE(terminal.read_until("bptree> ").find("replaced 9"),
            std::string::npos);
  // Control-D at an empty line: the prompt's line is ended, status 0.
  terminal.type("\x04");
  EXPECT_TRUE(terminal.wait_for("\n"));
  EXPECT_EQ(terminal.wait_status(), 0);
}

}  // namespace
