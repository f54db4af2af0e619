// Reads a fuzz input front to back as the fields of a scripted run. Past the
// end every read yields zeros, so any byte string is a valid script and a
// short input is a prefix of a longer one.
#ifndef DIRECTORY_INDEX_FUZZ_INPUT_H_
#define DIRECTORY_INDEX_FUZZ_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "test_constants.h"

class FuzzInput {
 public:
  FuzzInput(const uint8_t *data, size_t size) : data_(data), size_(size) {}

  bool empty() const { return position_ >= size_; }

  uint8_t byte() { return empty() ? 0 : data_[position_++]; }

  // Little-endian.
  uint64_t u64() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 8) {
      value |= static_cast<uint64_t>(byte()) << shift;
    }
    return value;
  }

  // A key or value from one of four ranges, chosen by a selector byte: a small
  // range (0 ... 255), where duplicates and separators meet often; just above
  // 2^63 and just below 2^64, where unsigned order and signed printing part;
  // and the full 64-bit range.
  uint64_t value() {
    const uint8_t selector = byte();
    switch (selector & 3) {
      case 0:
      case 1:
        return byte();
      case 2:
        return (selector & 4) ? kMax - byte() : kTopBit + byte();
      default:
        return u64();
    }
  }

 private:
  const uint8_t *data_;
  size_t size_;
  size_t position_ = 0;
};

// A mismatch with the reference: libFuzzer reports the abort as a crash and
// saves the input.
[[noreturn]] inline void fuzz_fail(const char *what, int line) {
  std::fprintf(stderr, "fuzz mismatch at line %d: %s\n", line, what);
  std::fflush(stderr);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : fuzz_fail(#condition, __LINE__))

#endif  // DIRECTORY_INDEX_FUZZ_INPUT_H_
