// What the files of the snapshot module share: the CRC-32C behind every
// checksum of the format, the format's constants, and the writer with a
// chosen block size, which the public bptree_write fixes. Private to the
// module; docs/format.md describes the bytes these constants lay out.
#ifndef DIRECTORY_INDEX_SNAPSHOT_INTERNAL_H_
#define DIRECTORY_INDEX_SNAPSHOT_INTERNAL_H_

#include <directory_index/bptree.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace directory_index::snapshot_internal {

// ---- CRC-32C (Castagnoli, reflected polynomial 0x82F63B78) ---------------
// Every crc below is a finished CRC, as published: crc32c_extend(0, p, n) is
// the CRC-32C of the n bytes at p, and extending the CRC of A by B gives the
// CRC of A followed by B.

// The kernel chosen once per process: the SSE4.2 instruction where the CPU
// has it, the table elsewhere.
uint32_t crc32c_extend(uint32_t crc, const void *bytes, size_t length);

// Each kernel on its own, so that the tests hold both to the check value.
uint32_t crc32c_extend_table(uint32_t crc, const void *bytes, size_t length);
// REQUIRES: crc32c_sse42_supported().
uint32_t crc32c_extend_sse42(uint32_t crc, const void *bytes, size_t length);
bool crc32c_sse42_supported();
// "sse4.2" or "table": the kernel crc32c_extend runs.
const char *crc32c_kernel_name();

// The CRC of A followed by B, from crc_a, crc_b and B's length alone, in
// O(log length_b): a block's checksum, already computed, joins the file's
// without a second pass over the block's bytes.
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b);

// ---- The format ---------------------------------------------------------

// "\x89DXSNAP\n": the high first byte tells a snapshot from any text file,
// and the newline shows a transfer that rewrote line ends.
constexpr unsigned char kMagic[8] = {0x89, 'D', 'X', 'S', 'N', 'A', 'P', '\n'};
constexpr uint32_t kVersion = 1;
// Written as 0x01020304 in the file's byte order; every field is
// little-endian, so the bytes read 04 03 02 01.
constexpr uint32_t kByteOrderMark = 0x01020304;

constexpr int kHeaderBytes = 36;  // magic, version, mark, order, block, count
                                  // and the header's CRC
constexpr int kBlockHeaderBytes = 8;  // the block's entries and their CRC
constexpr int kEntryBytes = 16;       // key, then value
constexpr int kTrailerBytes = 12;     // the count, then the file's CRC

// The entries in every block but the last; bptree_write's choice. A reader
// accepts any block size from 1 to kMaxBlockEntries.
constexpr uint32_t kBlockEntries = 4096;
constexpr uint32_t kMaxBlockEntries = 1 << 16;

// The size of a well-formed snapshot of count entries in blocks of
// block_entries; -1 when it would not fit in int64_t.
int64_t snapshot_bytes(uint64_t count, uint32_t block_entries);

// bptree_write with blocks of block_entries entries, for the tests that need
// a small snapshot of several blocks, and for bptree_save. A failure leaves
// the write's errno value in errno (EIO when the write gave none).
// REQUIRES: 1 <= block_entries <= kMaxBlockEntries; as for bptree_write.
bool write_snapshot(const BPTreeNode *root, FILE *file, uint32_t block_entries,
                    char *message, int message_size);

// bptree_read, with the name that messages give the stream and its size in
// bytes when known (else -1), which settles the header's count before
// anything is allocated.
BPTreeNode *read_snapshot(FILE *file, const char *name, int64_t size, int order,
                          char *message, int message_size);

// Formats into message as snprintf does, unless message is null or
// message_size < 1, cutting the text to message_size - 1 characters.
void set_message(char *message, int message_size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace directory_index::snapshot_internal

// The module's short name inside the library, which its files use; no
// symbol bears it.
namespace snapshot_internal = directory_index::snapshot_internal;

#endif  // DIRECTORY_INDEX_SNAPSHOT_INTERNAL_H_
