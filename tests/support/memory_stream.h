// Reads back what a print function writes to a stream, through a memory
// stream instead of a file or standard output. Header-only and free of any
// test framework, so that the fuzz targets use it as the tests do.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_MEMORY_STREAM_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_MEMORY_STREAM_H_

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// A stream that writes to memory, open from its making until take(), which
// closes it and returns all that was written. For a writer that keeps a
// stream over many calls, as the explorer keeps its output. Aborts, with a
// line on standard error, when no stream can be opened.
class MemoryStream {
 public:
  MemoryStream() : file_(open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) {
      std::perror("open_memstream");
      std::abort();
    }
  }
  ~MemoryStream() {
    if (file_ != nullptr) take();
  }
  MemoryStream(const MemoryStream &) = delete;
  MemoryStream &operator=(const MemoryStream &) = delete;

  FILE *file() const { return file_; }

  // REQUIRES: called once.
  std::string take() {
    // Closing the stream sets buffer and size to all that was written.
    std::fclose(file_);
    file_ = nullptr;
    std::string text(buffer_, size_);
    std::free(buffer_);
    buffer_ = nullptr;
    return text;
  }

 private:
  char *buffer_ = nullptr;
  size_t size_ = 0;
  FILE *file_;
};

// Runs write on a new memory stream and returns all that it wrote there.
inline std::string written_to_stream(
    const std::function<void(FILE *out)> &write) {
  MemoryStream stream;
  write(stream.file());
  return stream.take();
}

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_MEMORY_STREAM_H_
