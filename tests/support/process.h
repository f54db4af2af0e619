// For tests that check a program from outside: runs it as a child process,
// gives it a scratch directory, and reads what it wrote.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_PROCESS_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_PROCESS_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

struct ProcessRun {
  std::string out;
  std::string err;
  int status;  // the exit status; 128 + the signal when one ended it
};

// Runs program with args, input on its standard input, and waits for it.
// Standard input and outputs are temporary files, so no pipe can fill up and
// stall either side.
ProcessRun run_process(const std::string &program,
                       const std::vector<std::string> &args,
                       const std::string &input = "");

// Returns true iff path names an executable file.
bool is_executable(const std::string &path);

// A new directory under /tmp, removed with all it holds when the object goes.
class ScratchDirectory {
 public:
  ScratchDirectory();
  ~ScratchDirectory();
  ScratchDirectory(const ScratchDirectory &) = delete;
  ScratchDirectory &operator=(const ScratchDirectory &) = delete;

  const std::string &path() const { return path_; }
  std::string path(const std::string &name) const { return path_ + "/" + name; }
  // Writes text to the file name inside and returns its path.
  std::string write(const std::string &name, const std::string &text) const;

 private:
  std::string path_;
};

// Makes path the working directory while the object lives, then puts the
// old one back. Tests run one at a time in a process, so nothing else sees it.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const std::string &path)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
  }
  ~WorkingDirectory() { std::filesystem::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory &) = delete;
  WorkingDirectory &operator=(const WorkingDirectory &) = delete;

 private:
  std::filesystem::path previous_;
};

// The whole file; "" when it cannot be read.
std::string read_file(const std::string &path);

// How often word occurs in text, without overlaps.
int64_t count_occurrences(const std::string &text, const std::string &word);

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_PROCESS_H_
