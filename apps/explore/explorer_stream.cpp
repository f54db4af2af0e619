// explorer_stream: streams over the C library's cookie streams.
#include "explorer_stream.h"

#include <sys/types.h>

#include <new>

namespace {

FILE *opened(void *cookie, cookie_write_function_t *write) {
  cookie_io_functions_t functions{};
  functions.write = write;
  FILE *stream = fopencookie(cookie, "w", functions);
  if (stream == nullptr) throw std::bad_alloc();
  return stream;
}

}  // namespace

FILE *explorer_string_stream(std::string *text) {
  return opened(text,
                [](void *cookie, const char *bytes, size_t size) -> ssize_t {
                  // No exception may cross the C library's frames: a failed
                  // append is a failed write, which the stream's error flag
                  // then shows.
                  try {
                    static_cast<std::string *>(cookie)->append(bytes, size);
                  } catch (const std::bad_alloc &) {
                    return -1;
                  }
                  return static_cast<ssize_t>(size);
                });
}

FILE *explorer_discarding_stream() {
  return opened(nullptr, [](void *, const char *, size_t size) -> ssize_t {
    return static_cast<ssize_t>(size);
  });
}
