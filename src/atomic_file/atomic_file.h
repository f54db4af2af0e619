// Replacing a file whole: the one way the library and the programs write a
// file that must never be seen half written, or lost to a crash. Internal to
// the project (the snapshot's bptree_save and the explorer's `save`); not
// part of any public header.
#ifndef DIRECTORY_INDEX_ATOMIC_FILE_H_
#define DIRECTORY_INDEX_ATOMIC_FILE_H_

#include <cstdio>
#include <string>

namespace directory_index {

// Writes the new contents to file, open for writing at its start. Returns 0,
// or the errno value of the failure with one line saying why in *reason.
// atomic_replace_file flushes the file after it; a writer need not.
using AtomicFileWriter = int (*)(FILE *file, void *context,
                                 std::string *reason);

// Replaces the file that path names with what write writes, so that the file
// holds, at every moment, either what it held before or all of the new
// contents:
//   1. While path is a symbolic link, the file it names is the one replaced
//      (followed up to 40 links; a link to nothing makes the file it names),
//      and the link stays.
//   2. A new temporary file is made beside that file (its directory, hence
//      its file system), with O_EXCL: its name is the file's, cut to leave
//      room within the directory's name limit, then ".tmp-" and 16 hex
//      digits that tell it from every other process's and thread's. It gets
//      the replaced file's permission bits when that is a regular file, else
//      mode 0666 less the umask, as fopen would make it.
//   3. write fills it; it is flushed and synced to disk, then renamed over
//      the file, and the directory is synced, so that the rename is on disk.
// Returns 0 once all of that has succeeded. Otherwise returns the errno
// value of the step that failed (EIO when it gave none) with one line in
// *message naming path, the step and why; a failure
// before the rename removes the temporary file and leaves the old file as it
// was; only a failed sync of the directory comes after the rename, with the
// new file in place, and the message says so. On success *message is empty.
// REQUIRES: path, write and message are not null.
int atomic_replace_file(const char *path, AtomicFileWriter write, void *context,
                        std::string *message);

}  // namespace directory_index

#endif  // DIRECTORY_INDEX_ATOMIC_FILE_H_
