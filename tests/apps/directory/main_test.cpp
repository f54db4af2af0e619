// Runs the built program as a process and checks all it shows the outside.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct ProgramRun {
  std::string out;
  std::string err;
  int status;
};

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) {
    text.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return text;
}

// The outputs are small, so reading one pipe after the other cannot block the
// child on the other.
ProgramRun run_program(std::vector<std::string> args) {
  int out_pipe[2];
  int err_pipe[2];
  EXPECT_EQ(pipe(out_pipe), 0);
  EXPECT_EQ(pipe(err_pipe), 0);
  const pid_t pid = fork();
  EXPECT_GE(pid, 0);
  if (pid == 0) {
    dup2(out_pipe[1], STDOUT_FILENO);
    dup2(err_pipe[1], STDERR_FILENO);
    close(out_pipe[0]);
    close(err_pipe[0]);
    char program[] = DIRECTORY_PROGRAM;
    std::vector<char *> argv = {program};
    for (std::string &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  ProgramRun run;
  run.out = drain(out_pipe[0]);
  run.err = drain(err_pipe[0]);
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

constexpr char kListing[] =
    "========================\n"
    "Phone Number: 0700000001\n"
    "Name: Avelin\n"
    "Surname: Tamsberg\n"
    "Birth Date: 1998-11-04\n"
    "------------------------\n"
    "Phone Number: 0700000002\n"
    "Name: Mireva\n"
    "Surname: Pellan\n"
    "Birth Date: 2001-06-27\n"
    "========================\n";

// In the instrumented build a leak or any other sanitizer report would show on
// standard error and change the exit status.
TEST(Program, PrintsTheElevenLinesAndNothingElse) {
  const std::vector<std::vector<std::string>> argument_lists = {
      {}, {"--help"}, {"a", "b", "c"}, {""}};
  for (const auto &args : argument_lists) {
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramRun run = run_program(args);
    EXPECT_EQ(run.out, kListing);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.status, 0);
  }
}

// The library only reports a DIRINDEX_SEARCH that does not take effect; the
// program prints the report, one line on standard error, and its listing
// stays the same. A path every CPU runs takes effect silently.
TEST(Program, PrintsTheLibrarysReportOfABadSearchPath) {
  const std::string bad_report =
      "directory: DIRINDEX_SEARCH=bogus: not a search path (portable, avx2, "
      "avx512); searching with ";
  const struct {
    const char *value;
    std::string err_start;
  } cases[] = {{"bogus", bad_report}, {"portable", ""}, {"", ""}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.value);
    setenv("DIRINDEX_SEARCH", c.value, 1);
    const ProgramRun run = run_program({});
    unsetenv("DIRINDEX_SEARCH");
    EXPECT_EQ(run.out, kListing);
    if (c.err_start.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      // One whole line, ending with the path taken.
      EXPECT_EQ(run.err.substr(0, c.err_start.size()), c.err_start);
      EXPECT_GT(run.err.size(), c.err_start.size() + 1);
      EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    EXPECT_EQ(run.status, 0);
  }
}

}  // namespace
