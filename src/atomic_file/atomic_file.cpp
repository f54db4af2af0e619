// Replacing a file whole, by a temporary file beside it that is synced and
// renamed over it; the rule is stated in atomic_file.h.
#include "atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Links followed before a path counts as a loop, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// ".tmp-" and 16 hex digits: the process id and a count within the process.
constexpr size_t kSuffixLength = 21;

int error_or_eio(int error) { return error != 0 ? error : EIO; }

// What precedes path's last component: "" for a bare name, else up to and
// including its last slash.
std::string prefix_of(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The directory that holds path, as open() takes it and a message names it.
std::string directory_of(const std::string &path) {
  const std::string prefix = prefix_of(path);
  if (prefix.empty()) return ".";
  if (prefix.size() == 1) return prefix;  // "/"
  return prefix.substr(0, prefix.size() - 1);
}

// Follows path while it is a symbolic link, to the file that is to be
// replaced; a link's relative target is read from the link's directory.
// Returns 0, or ELOOP (or readlink's errno) with path as far as it got.
int follow_links(std::string *path) {
  for (int links = 0; links <= kMaxLinks; ++links) {
    struct stat status;
    // Anything that is not a link, a missing file among them, is the file.
    if (lstat(path->c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return 0;
    }
    if (links == kMaxLinks) return ELOOP;
    char target[PATH_MAX];
    const ssize_t length = readlink(path->c_str(), target, sizeof target);
    if (length < 0) return errno;
    if (static_cast<size_t>(length) == sizeof target) return ENAMETOOLONG;
    const std::string text(target, static_cast<size_t>(length));
    *path = text[0] == '/' ? text : prefix_of(*path) + text;
  }
  return ELOOP;
}

// The temporary file's path for target and serial: target's name cut so
// that it and the suffix fit within name_max bytes. The cut moves back to
// the start of a UTF-8 character it would split, at most three bytes (a
// character's longest run of continuation bytes): a name that is not UTF-8
// is cut where it must be.
std::string temporary_path(const std::string &target, uint64_t serial,
                           long name_max) {
  const std::string prefix = prefix_of(target);
  std::string name = target.substr(prefix.size());
  const long room = name_max - static_cast<long>(kSuffixLength);
  const size_t keep = room > 0 ? static_cast<size_t>(room) : 0;
  if (name.size() > keep) {
    size_t cut = keep;
    for (int back = 0; back < 3 && cut > 0 &&
                       (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80;
         ++back) {
      --cut;
    }
    name.resize(cut);
  }
  char suffix[kSuffixLength + 1];
  std::snprintf(suffix, sizeof suffix, ".tmp-%016llx",
                static_cast<unsigned long long>(serial));
  return prefix + name + suffix;
}

// Creates a new temporary file beside target, O_EXCL so that no other file
// is ever opened in its place, with mode; its path goes to *name. Returns the
// descriptor, or -1 with errno.
int create_temporary(const std::string &target, mode_t mode,
                     std::string *name) {
  // Two threads may replace two files at once; the count keeps their names
  // apart within the process, the process id across processes.
  static std::atomic<uint32_t> count{0};
  long name_max = pathconf(directory_of(target).c_str(), _PC_NAME_MAX);
  if (name_max < 0) name_max = NAME_MAX;
  const uint64_t process = static_cast<uint32_t>(getpid());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const uint32_t serial = count.fetch_add(1, std::memory_order_relaxed);
    *name = temporary_path(target, process << 32 | serial, name_max);
    const int fd =
        open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

namespace directory_index {

int atomic_replace_file(const char *path, AtomicFileWriter write, void *context,
                        std::string *message) {
  // "PATH: what: why", the one shape of every failure below.
  auto fail = [&](const std::string &what, int error) {
    *message = std::string(path) + ": " + what + ": " + std::strerror(error);
    return error;
  };
  std::string target = path;
  if (const int error = follow_links(&target); error != 0) {
    return fail("cannot follow its links", error);
  }
  const std::string directory = directory_of(target);
  // A regular file replaced keeps its permission bits; a new one gets what
  // fopen would give it.
  struct stat status;
  const bool keeps_mode =
      stat(target.c_str(), &status) == 0 && S_ISREG(status.st_mode);
  const mode_t mode = keeps_mode ? (status.st_mode & 0777) : 0666;

  std::string temporary;
  const int fd = create_temporary(target, mode, &temporary);
  if (fd < 0) {
    return fail("cannot create a temporary file in " + directory,
                error_or_eio(errno));
  }
  // The umask took bits off at open; a kept mode is the old file's whole.
  if (keeps_mode && fchmod(fd, mode) != 0) {
    const int error = error_or_eio(errno);
    close(fd);
    unlink(temporary.c_str());
    return fail("cannot set the mode of " + temporary, error);
  }
  FILE *file = fdopen(fd, "wb");
  if (file == nullptr) {
    const int error = error_or_eio(errno);
    close(fd);
    unlink(temporary.c_str());
    return fail("cannot open " + temporary, error);
  }
  std::string reason;
  int error = write(file, context, &reason);
  // Each step's failure, as the writer words its own.
  auto step_failed = [&](const char *step) {
    error = error_or_eio(errno);
    reason = std::string(step) + ": " + std::strerror(error);
  };
  if (error == 0 && std::fflush(file) != 0) step_failed("cannot write");
  // The data reach the disk before the name does: a crash after the rename
  // finds the whole new file, one before it the old file.
  if (error == 0 && fsync(fd) != 0) step_failed("cannot sync");
  if (std::fclose(file) != 0 && error == 0) step_failed("cannot close");
  if (error != 0) {
    unlink(temporary.c_str());
    *message = std::string(path) + ": writing " + temporary + ": " + reason;
    return error;
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    error = error_or_eio(errno);
    unlink(temporary.c_str());
    return fail("cannot rename " + temporary + " over " + target, error);
  }
  // The rename is durable once the directory is synced. The new file is in
  // place by now, so a failure here is reported, and the file stays.
  const int directory_fd =
      open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd < 0 || fsync(directory_fd) != 0) {
    error = error_or_eio(errno);
    if (directory_fd >= 0) close(directory_fd);
    return fail("written, but cannot sync its directory " + directory, error);
  }
  close(directory_fd);
  message->clear();
  return 0;
}

}  // namespace directory_index
