// Linked into the test programs that CTest runs once per search path, with
// DIRINDEX_SEARCH naming it: a path this CPU cannot run skips the whole
// program, and a path it can run must be the one in use, so that a run
// forced onto one path tests that path and no other.
#include <directory_index/sorted_array.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

class SearchPathEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    const char *name = std::getenv("DIRINDEX_SEARCH");
    if (name == nullptr || *name == '\0') return;
    for (SortedArraySearchPath path :
         {SortedArraySearchPath::kPortable, SortedArraySearchPath::kAvx2,
          SortedArraySearchPath::kAvx512}) {
      if (std::string(name) != sorted_array_search_path_name(path)) continue;
      if (!sorted_array_search_path_supported(path)) {
        GTEST_SKIP() << "DIRINDEX_SEARCH=" << name
                     << ": this CPU cannot run it";
      }
      ASSERT_EQ(sorted_array_search_path(), path) << "DIRINDEX_SEARCH=" << name;
      return;
    }
    FAIL() << "DIRINDEX_SEARCH=" << name << " names no search path";
  }
};

const testing::Environment *const environment =
    testing::AddGlobalTestEnvironment(new SearchPathEnvironment);

}  // namespace
