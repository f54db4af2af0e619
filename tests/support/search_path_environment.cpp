// Linked into the test programs that CTest runs once per search path, with
// DIRINDEX_SEARCH naming it, so that a run forced onto one path tests that
// path and no other. A path this CPU lacks skips the whole program: the
// library must then report that the variable did not take effect, and this
// prints its report. A path this CPU runs must be the one in use, with
// nothing reported; and a name that is no path fails.
//
// The failures are non-fatal on purpose. A fatal failure in an environment's
// SetUp makes GoogleTest mark every test skipped and print "[  SKIPPED ]"
// lines, which CTest's skip pattern for GoogleTest matches, so a path that
// should have run would be counted as skipped. A non-fatal one lets the tests
// run and the process still exit with a failure, which CTest counts as one.
#include <directory_index/sorted_array.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "search_path_cpu.h"

namespace {

class SearchPathEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char *name = std::getenv("DIRINDEX_SEARCH");
    if (name == nullptr || *name == '\0') return;
    const char *report = sorted_array_search_path_report();
    const std::string reported = report == nullptr ? "nothing" : report;
    for (SortedArraySearchPath path : kEverySearchPath) {
      if (std::string(name) != sorted_array_search_path_name(path)) continue;
      if (!cpu_runs_search_path(path)) {
        if (report == nullptr) {
          ADD_FAILURE() << "DIRINDEX_SEARCH=" << name
                        << ": this CPU lacks the path, and the library does "
                           "not report it";
          return;
        }
        GTEST_SKIP() << "DIRINDEX_SEARCH=" << name
                     << ": this CPU lacks the path; the library reports: "
                     << reported;
      }
      EXPECT_STREQ(sorted_array_search_path_name(sorted_array_search_path()),
                   name)
          << "DIRINDEX_SEARCH=" << name
          << " did not take effect; the library reports: " << reported;
      EXPECT_EQ(report, nullptr) << reported;
      return;
    }
    ADD_FAILURE() << "DIRINDEX_SEARCH=" << name
                  << " names no search path; the library reports: " << reported;
  }
};

const testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new SearchPathEnvironment);

}  // namespace
