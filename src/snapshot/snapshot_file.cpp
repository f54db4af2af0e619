// The format in a named file: bptree_save replaces the file atomically
// (atomic_file.h); bptree_load opens it, learns its size, and reads it as
// bptree_read does.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "atomic_file.h"
#include "snapshot_internal.h"

using namespace snapshot_internal;

namespace {

// The snapshot as atomic_replace_file's writer: context is the root.
int write_file(FILE *file, void *context, std::string *reason) {
  char text[256];
  if (write_snapshot(static_cast<const BPTreeNode *>(context), file,
                     kBlockEntries, text, static_cast<int>(sizeof text))) {
    return 0;
  }
  *reason = text;
  return errno;  // the failed write's, never 0
}

}  // namespace

bool bptree_save(const BPTreeNode *root, const char *path, char *message,
                 int message_size) {
  std::string why;
  const int error = directory_index::atomic_replace_file(
      path, &write_file, const_cast<BPTreeNode *>(root), &why);
  set_message(message, message_size, "%s", why.c_str());
  return error == 0;
}

BPTreeNode *bptree_load(const char *path, int order, char *message,
                        int message_size) {
  FILE *file = std::fopen(path, "rb");
  if (file == nullptr) {
    set_message(message, message_size, "%s: cannot open: %s", path,
                std::strerror(errno));
    return nullptr;
  }
  struct stat status;
  if (fstat(fileno(file), &status) != 0) {
    const int error = errno;
    std::fclose(file);
    set_message(message, message_size, "%s: cannot examine: %s", path,
                std::strerror(error));
    return nullptr;
  }
  if (S_ISDIR(status.st_mode)) {
    std::fclose(file);
    set_message(message, message_size, "%s: is a directory, not a snapshot",
                path);
    return nullptr;
  }
  // Only a regular file's size is known in advance; a pipe or a device is
  // read as a stream.
  const int64_t size = S_ISREG(status.st_mode) ? status.st_size : -1;
  BPTreeNode *root =
      read_snapshot(file, path, size, order, message, message_size);
  std::fclose(file);
  return root;
}
