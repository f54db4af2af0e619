/*
 * Runs a program with its standard streams on temporary files and collects its output and status,
 * and provides the file and text helpers that go with such runs. Output is read only after the
 * child has been waited for, so it is complete.
 */
#include "process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Takes over file and closes it. The rewind is needed because the child's writes moved the offset
// that both processes share.
std::string read_all(FILE *file) {
  std::string text;
  std::rewind(file);
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
    text.append(buffer, n);
  }
  std::fclose(file);
  return text;
}

}  // namespace

ProcessRun run_process(const std::string &program,
                       const std::vector<std::string> &args,
                       const std::string &input) {
  FILE *in = std::tmpfile();
  FILE *out = std::tmpfile();
  FILE *err = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  // The input must leave the stdio buffer and the offset return to 0 before the fork, since the
  // child reads through the descriptor.
  std::fflush(in);
  std::rewind(in);
  std::vector<std::string> words = {program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char *> argv;
  // These pointers refer into words, which must stay unchanged until execv.
  for (std::string &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fileno(in), STDIN_FILENO);
    dup2(fileno(out), STDOUT_FILENO);
    dup2(fileno(err), STDERR_FILENO);
    execv(argv[0], argv.data());
    // Reached only when execv fails; _exit skips the exit handlers and stdio buffers copied from
    // the parent.
    _exit(127);
  }
  int wait_status = 0;
  if (pid > 0) waitpid(pid, &wait_status, 0);
  std::fclose(in);
  ProcessRun run{read_all(out), read_all(err), -1};
  if (pid > 0) {
    // A child ended by signal 9 gives 137; a failed fork leaves -1.
    run.status = WIFEXITED(wait_status)     ? WEXITSTATUS(wait_status)
                 : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                            : -1;
  }
  return run;
}

bool is_executable(const std::string &path) {
  return !path.empty() && access(path.c_str(), X_OK) == 0;
}

ScratchDirectory::ScratchDirectory() {
  char name[] = "/tmp/dirindex_test.XXXXXX";
  if (mkdtemp(name) == nullptr) std::abort();
  path_ = name;
}

ScratchDirectory::~ScratchDirectory() { std::filesystem::remove_all(path_); }

std::string ScratchDirectory::write(const std::string &name,
                                    const std::string &text) const {
  // The temporary stream closes at the end of this statement, so the text is written out before
  // the path is returned.
  std::ofstream(path(name)) << text;
  return path(name);
}

std::string read_file(const std::string &path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

int64_t count_occurrences(const std::string &text, const std::string &word) {
  int64_t found = 0;
  // Resuming after the whole match counts "aa" twice in "aaaa"; word must not be empty, as its
  // length is what moves the search on.
  for (size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + word.size())) {
    ++found;
  }
  return found;
}
