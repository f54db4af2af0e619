// Runs a piece of code and returns what it wrote to standard output, for the
// prints that write nowhere else (the directory's) and for the few checks that
// a print function's standard-output form writes what its stream form does.
// Every other print check reads a memory stream (memory_stream.h).
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_CAPTURE_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_CAPTURE_H_

#include <functional>
#include <string>

std::string capture_stdout(const std::function<void()> &write);

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_CAPTURE_H_
