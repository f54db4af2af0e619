// Directory: up to kDirectoryCapacity person records, kept in insertion order.
//
// Ownership: the directory owns its record array and every record inserted
// into it; an inserted record must not be destroyed by anyone else, nor
// inserted into a second directory.
#ifndef DIRECTORY_INDEX_DIRECTORY_H_
#define DIRECTORY_INDEX_DIRECTORY_H_

#include <directory_index/DirectoryRecord.h>

constexpr int kDirectoryCapacity = 1000;

struct Directory {
  int records_length;         // records held, 0 ... kDirectoryCapacity
  DirectoryRecord **records;  // kDirectoryCapacity slots, allocated once;
                              // slots from records_length on are unset
};

// Returns a new, empty directory with room for kDirectoryCapacity records,
// owned by the caller and released with Directory_destroy, once.
DIRECTORY_INDEX_API Directory *Directory_init();

// Appends record and takes it over. Returns false, storing nothing and leaving
// the record with the caller, when the directory already holds
// kDirectoryCapacity records.
// REQUIRES: directory is live (from Directory_init, not destroyed); record is
// a live record from DirectoryRecord_init that no directory holds.
DIRECTORY_INDEX_API bool Directory_insert(Directory *directory,
                                          DirectoryRecord *record);

// Writes the block: a line of 24 '=', the records' four lines each in insertion
// order with a line of 24 '-' between two records, and a closing line of '='.
// REQUIRES: directory is live.
DIRECTORY_INDEX_API void Directory_print(Directory *directory);

// Destroys every record, the record array and the directory, and sets
// *directory to null.
// REQUIRES: directory is not null; *directory is live (destroyed once).
DIRECTORY_INDEX_API void Directory_destroy(Directory **directory);

#endif  // DIRECTORY_INDEX_DIRECTORY_H_
