// Reads back what a print function writes to a stream, through a memory
// stream instead of a file or standard output. Header-only and free of any
// test framework, so that the fuzz targets use it as the tests do.
#ifndef DIRECTORY_INDEX_TEST_SUPPORT_MEMORY_STREAM_H_
#define DIRECTORY_INDEX_TEST_SUPPORT_MEMORY_STREAM_H_

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

// Runs write on a new memory stream and returns all that it wrote there.
// Aborts, with a line on standard error, when no stream can be opened.
inline std::string written_to_stream(
    const std::function<void(FILE *out)> &write) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  if (out == nullptr) {
    std::perror("open_memstream");
    std::abort();
  }
  write(out);
  // Closing the stream sets buffer and size to all that was written.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

#endif  // DIRECTORY_INDEX_TEST_SUPPORT_MEMORY_STREAM_H_
