/*
 * Flushes stdio before and after the call, so only write's output is captured.
 */
#include "capture.h"

#include <gtest/gtest.h>

#include <cstdio>

std::string capture_stdout(const std::function<void()> &write) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  write();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}
