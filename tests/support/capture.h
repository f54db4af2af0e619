// Runs a piece of code and returns what it wrote to standard output.
#ifndef TEST_SUPPORT_CAPTURE_H_
#define TEST_SUPPORT_CAPTURE_H_

#include <functional>
#include <string>

std::string capture_stdout(const std::function<void()> &write);

#endif  // TEST_SUPPORT_CAPTURE_H_
