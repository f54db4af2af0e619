// The array line, to standard output or to any stream.
#include <directory_index/sorted_array.h>

#include <cinttypes>
#include <cstdio>

void array_print(int array_length, uint64_t *array) {
  array_fprint(stdout, array_length, array);
}

void array_fprint(FILE *out, int array_length, uint64_t *array) {
  std::fputc('[', out);
  for (int i = 0; i < array_length; ++i) {
    // Signed on purpose: values of 2^63 and more print negative.
    std::fprintf(out, i == 0 ? "%" PRId64 : ", %" PRId64,
                 static_cast<int64_t>(array[i]));
  }
  std::fputs("]\n", out);
}
