// The version compiled into the library, from the same generated header that
// a program's own build reads.
#include <directory_index/version.h>

const char *directory_index_version(void) {
  return DIRECTORY_INDEX_VERSION_STRING;
}
