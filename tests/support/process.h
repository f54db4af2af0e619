// Runs a program as a child process and returns what it showed the outside.
#ifndef TEST_SUPPORT_PROCESS_H_
#define TEST_SUPPORT_PROCESS_H_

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

#endif  // TEST_SUPPORT_PROCESS_H_
