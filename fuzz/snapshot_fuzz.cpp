// Fuzz target for the snapshot reader: the input is a file, read twice, as
// a stream of unknown size (bptree_read) and as a file whose size is known
// (bptree_load's way). Neither may crash, leak or abort; both must agree on
// whether it is a snapshot; and a snapshot they accept must be canonical:
// the tree read back, written again with the same block size, gives the very
// bytes read. A reader that lets one damaged byte through fails that check.
#include <directory_index/bptree.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "bptree_check.h"
#include "fuzz_input.h"
#include "snapshot_internal.h"

namespace {

// The bytes of root written in blocks of block_entries.
std::string written(BPTreeNode *root, uint32_t block_entries) {
  char *buffer = nullptr;
  size_t length = 0;
  FILE *stream = open_memstream(&buffer, &length);
  FUZZ_CHECK(stream != nullptr);
  char message[256];
  FUZZ_CHECK(snapshot_internal::write_snapshot(root, stream, block_entries,
                                               message, sizeof message));
  std::fclose(stream);
  std::string bytes(buffer, length);
  std::free(buffer);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;  // fmemopen refuses an empty buffer
  std::string input(reinterpret_cast<const char *>(data), size);
  char message[256];

  FILE *stream = fmemopen(input.data(), input.size(), "rb");
  FUZZ_CHECK(stream != nullptr);
  BPTreeNode *streamed = bptree_read(stream, 0, message, sizeof message);
  const long consumed = std::ftell(stream);
  std::fclose(stream);

  stream = fmemopen(input.data(), input.size(), "rb");
  FUZZ_CHECK(stream != nullptr);
  BPTreeNode *sized = snapshot_internal::read_snapshot(
      stream, "file", static_cast<int64_t>(size), 0, message, sizeof message);
  std::fclose(stream);

  if (streamed == nullptr) {
    FUZZ_CHECK(sized == nullptr);
    FUZZ_CHECK(message[0] != '\0');
    return 0;
  }
  // The stream stops at its trailer; the file must end there too.
  FUZZ_CHECK((sized != nullptr) == (static_cast<size_t>(consumed) == size));
  FUZZ_CHECK(bptree_violation(streamed).empty());
  uint32_t block_entries = 0;  // the header's, little-endian
  for (int i = 3; i >= 0; --i)
    block_entries = block_entries << 8 | data[20 + i];
  const std::string again = written(streamed, block_entries);
  FUZZ_CHECK(again == input.substr(0, static_cast<size_t>(consumed)));
  if (sized != nullptr) {
    FUZZ_CHECK(written(sized, block_entries) == input);
    bptree_destroy(&sized);
  }
  bptree_destroy(&streamed);
  return 0;
}
