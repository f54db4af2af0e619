/*
 * Keeps pointers to records in an array of fixed capacity, filled from the front in insertion
 * order. An inserted record belongs to the directory: destroying the directory destroys the
 * records it holds, so the caller must not free them as well.
 */
#include <directory_index/Directory.h>

#include <cstdio>
#include <cstdlib>

#include "checked_alloc.h"

namespace {

constexpr char kOuterSeparator[] = "========================";
constexpr char kRecordSeparator[] = "------------------------";

}  // namespace

Directory *Directory_init() {
  auto *directory = static_cast<Directory *>(
      checked_malloc(sizeof(Directory), "Directory_init: directory"));
  directory->records_length = 0;
  directory->records = checked_allocate_array<DirectoryRecord *>(
      kDirectoryCapacity, "Directory_init: records");
  return directory;
}

// When full, returns false and leaves the record with the caller, who still has to release it.
bool Directory_insert(Directory *directory, DirectoryRecord *record) {
  if (directory->records_length == kDirectoryCapacity) return false;
  directory->records[directory->records_length] = record;
  ++directory->records_length;
  return true;
}

void Directory_print(Directory *directory) {
  std::puts(kOuterSeparator);
  for (int i = 0; i < directory->records_length; ++i) {
    DirectoryRecord_print(directory->records[i]);
    // Between records only: three records give two inner separators.
    if (i < directory->records_length - 1) std::puts(kRecordSeparator);
  }
  std::puts(kOuterSeparator);
}

void Directory_destroy(Directory **directory) {
  Directory *d = *directory;
  for (int i = 0; i < d->records_length; ++i) {
    DirectoryRecord_destroy(&d->records[i]);
  }
  std::free(d->records);
  std::free(d);
  *directory = nullptr;
}
