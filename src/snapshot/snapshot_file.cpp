// The format in a named file: bptree_save replaces the file atomically, by a
// temporary file beside it that is synced and renamed over it; bptree_load
// opens it, learns its size, and reads it as bptree_read does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "snapshot_internal.h"

using namespace snapshot_internal;

namespace {

// The directory that holds path: where its temporary file goes, and the
// directory whose entry the rename changes.
std::string directory_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Creates a new temporary file beside path, O_EXCL so that no other file is
// ever opened in its place; its name goes to *name. Mode 0666 less the
// umask, as a file made by fopen. Returns the descriptor, or -1 with errno.
int create_temporary(const std::string &path, std::string *name) {
  // Two threads may save two trees at once; the counter keeps their names
  // apart within the process, the process id across processes.
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *name = path + ".tmp-" + std::to_string(getpid()) + "-" +
            std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
    const int fd =
        open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

bool bptree_save(const BPTreeNode *root, const char *path, char *message,
                 int message_size) {
  const std::string target = path;
  const std::string directory = directory_of(target);
  std::string temporary;
  const int fd = create_temporary(target, &temporary);
  if (fd < 0) {
    set_message(message, message_size,
                "%s: cannot create a temporary file in %s: %s", path,
                directory.c_str(), std::strerror(errno));
    return false;
  }
  FILE *file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = errno;
    close(fd);
    unlink(temporary.c_str());
    set_message(message, message_size, "%s: cannot open %s: %s", path,
                temporary.c_str(), std::strerror(error));
    return false;
  }
  char reason[256];
  bool written = write_snapshot(root, file, kBlockEntries, reason,
                                static_cast<int>(sizeof reason));
  // The data reach the disk before the name does: a crash after the rename
  // finds the whole new file, one before it the old file.
  if (written && fsync(fileno(file)) != 0) {
    std::snprintf(reason, sizeof reason, "cannot sync: %s",
                  std::strerror(errno));
    written = false;
  }
  if (std::fclose(file) != 0 && written) {
    std::snprintf(reason, sizeof reason, "cannot close: %s",
                  std::strerror(errno));
    written = false;
  }
  if (!written) {
    unlink(temporary.c_str());
    set_message(message, message_size, "%s: writing %s: %s", path,
                temporary.c_str(), reason);
    return false;
  }
  if (std::rename(temporary.c_str(), path) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    set_message(message, message_size, "%s: cannot rename %s over it: %s", path,
                temporary.c_str(), std::strerror(error));
    return false;
  }
  // The rename is durable once the directory is synced. The new file is in
  // place by now, so a failure here is reported, and the file stays.
  const int directory_fd =
      open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0 || fsync(directory_fd) != 0) {
    const int error = errno;
    if (directory_fd >= 0) close(directory_fd);
    set_message(message, message_size,
                "%s: written, but cannot sync its directory %s: %s", path,
                directory.c_str(), std::strerror(error));
    return false;
  }
  close(directory_fd);
  set_message(message, message_size, "%s", "");
  return true;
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
