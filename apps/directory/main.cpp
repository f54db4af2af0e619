// The program: an empty index of order 2 beside a directory of two sample
// people, which it prints. It reads nothing and always exits with status 0.
// Standard error stays empty unless DIRINDEX_SEARCH names a node-search path
// that does not take effect.
#include <directory_index/Directory.h>
#include <directory_index/DirectoryRecord.h>
#include <directory_index/bptree.h>
#include <directory_index/sorted_array.h>

#include <cstdio>

namespace {

constexpr int kIndexOrder = 2;

}  // namespace

int main() {
  // A DIRINDEX_SEARCH that did not take effect: the library only reports it,
  // and the listing on standard output stays as it is.
  if (const char *report = sorted_array_search_path_report()) {
    std::fprintf(stderr, "directory: %s\n", report);
  }
  BPTreeNode *index = bptree_init(kIndexOrder);
  Directory *directory = Directory_init();

  Directory_insert(directory, DirectoryRecord_init("0700000001", "Avelin",
                                                   "Tamsberg", 1998, 11, 4));
  Directory_insert(directory, DirectoryRecord_init("0700000002", "Mireva",
                                                   "Pellan", 2001, 6, 27));
  Directory_print(directory);

  Directory_destroy(&directory);
  bptree_destroy(&index);
  return 0;
}
