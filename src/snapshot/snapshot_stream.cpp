// The format on a stream: bptree_write walks the leaves in key order and
// writes them out in blocks; bptree_read checks every field as it arrives and
// fills the leaves of the new tree from each block as it decodes it.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "../bptree/bptree_builder.h"
#include "checked_alloc.h"
#include "snapshot_internal.h"

namespace directory_index::snapshot_internal {
namespace {

// Little-endian fields, whatever the host's order.
void put_le32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put_le64(unsigned char *p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  std::memcpy(p, &v, 8);
}
uint32_t get_le32(const unsigned char *p) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}
uint64_t get_le64(const unsigned char *p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// ---- Writing ------------------------------------------------------------

// Writes the blocks, keeping the file's CRC as it goes. Entries gather in
// buffer until a block is full; the block goes out with its header, and the
// stream is flushed after each, so that a failure can name a byte that
// reached the file.
struct BlockWriter {
  FILE *file;
  uint32_t block_entries;
  unsigned char *buffer;  // room for block_entries entries
  uint32_t pending = 0;   // entries in buffer
  uint32_t file_crc = 0;
  int64_t offset = 0;   // bytes handed to the stream so far
  int64_t flushed = 0;  // of those, the bytes flushed to the system
  // The descriptor's position where the snapshot starts, or -1 where the
  // system keeps none (a pipe, a memory stream).
  off_t origin = -1;
  bool failed = false;
  int error = 0;

  // Flushes what the caller left in the stream, so that the descriptor's
  // position is where the snapshot starts.
  void start() {
    errno = 0;
    if (std::fflush(file) != 0) {
      fail();
      return;
    }
    const int fd = fileno(file);
    if (fd >= 0) origin = lseek(fd, 0, SEEK_CUR);
  }

  // errno is cleared before each call that may fail, since not every stream
  // sets it (a memory stream that is full does not).
  void fail() {
    failed = true;
    error = errno != 0 ? errno : EIO;
  }

  void put(const void *bytes, size_t length) {
    if (failed) return;
    errno = 0;
    if (std::fwrite(bytes, 1, length, file) != length) {
      fail();
      return;
    }
    offset += static_cast<int64_t>(length);
  }

  void flush() {
    if (failed) return;
    errno = 0;
    if (std::fflush(file) != 0) {
      fail();
      return;
    }
    flushed = offset;
  }

  // The bytes of the snapshot that reached the file before a failure: how
  // far the descriptor moved, where it has a position (a write cut short by
  // a file-size limit moves it part of the way); else those flushed before.
  int64_t reached() const {
    if (origin >= 0) {
      const off_t now = lseek(fileno(file), 0, SEEK_CUR);
      if (now >= origin) return static_cast<int64_t>(now - origin);
    }
    return flushed;
  }

  void flush_block() {
    if (pending == 0) return;
    const size_t bytes = static_cast<size_t>(pending) * kEntryBytes;
    const uint32_t block_crc = crc32c_extend(0, buffer, bytes);
    unsigned char header[kBlockHeaderBytes];
    put_le32(header, pending);
    put_le32(header + 4, block_crc);
    file_crc = crc32c_extend(file_crc, header, sizeof header);
    file_crc = crc32c_combine(file_crc, block_crc, bytes);
    put(header, sizeof header);
    put(buffer, bytes);
    flush();
    pending = 0;
  }

  void add_leaf(const BPTreeNode *leaf) {
    for (int i = 0; i < leaf->keys_length; ++i) {
      unsigned char *entry =
          buffer + static_cast<size_t>(pending) * kEntryBytes;
      put_le64(entry, leaf->keys[i]);
      put_le64(entry + 8, leaf->data[i]);
      if (++pending == block_entries) flush_block();
    }
  }

  void add(const BPTreeNode *node) {
    if (failed) return;
    if (node->is_leaf) {
      add_leaf(node);
      return;
    }
    for (int i = 0; i < node->children_length; ++i) add(node->children[i]);
  }
};

// ---- Reading ------------------------------------------------------------

// Entries are read in chunks of this many, whatever the block size, so that
// a header cannot make the reader ask for more than a chunk before the bytes
// are there.
constexpr uint32_t kChunkEntries = 4096;

class Reader {
 public:
  Reader(FILE *file, const char *name, char *message, int message_size)
      : file_(file),
        name_(name),
        message_(message),
        message_size_(message_size) {}

  // As bptree_read; size is the file's size when known, else -1.
  BPTreeNode *read(int order, int64_t size);

 private:
  // Reads exactly length bytes, or refuses the snapshot as truncated (or
  // unreadable) and returns false; what: the part being read.
  bool take(void *bytes, size_t length, const char *what);
  // Refuses the snapshot with the reason, at byte offset.
  bool refuse(int64_t offset, const char *format, ...)
      __attribute__((format(printf, 3, 4)));

  FILE *file_;
  const char *name_;
  char *message_;
  int message_size_;
  int64_t offset_ = 0;  // bytes read so far
  uint32_t file_crc_ = 0;
};

bool Reader::refuse(int64_t offset, const char *format, ...) {
  char reason[256];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(reason, sizeof reason, format, arguments);
  va_end(arguments);
  set_message(message_, message_size_, "%s: byte %lld: %s", name_,
              static_cast<long long>(offset), reason);
  return false;
}

bool Reader::take(void *bytes, size_t length, const char *what) {
  const size_t got = std::fread(bytes, 1, length, file_);
  offset_ += static_cast<int64_t>(got);
  if (got == length) return true;
  if (std::ferror(file_)) {
    return refuse(offset_, "cannot read %s: %s", what, std::strerror(errno));
  }
  return refuse(offset_, "truncated: the file ends inside %s", what);
}

BPTreeNode *Reader::read(int order, int64_t size) {
  if (order < 0 || order > kMaxOrder) {
    set_message(message_, message_size_,
                "%s: order %d asked for is outside 1 ... %d (or 0, the "
                "file's own)",
                name_, order, kMaxOrder);
    return nullptr;
  }
  // The header, field by field, so that a short file says which field it
  // ends in and a foreign one is told apart before anything else.
  unsigned char header[kHeaderBytes];
  const size_t got = std::fread(header, 1, sizeof header, file_);
  offset_ = static_cast<int64_t>(got);
  if (got < sizeof header && std::ferror(file_)) {
    refuse(offset_, "cannot read the header: %s", std::strerror(errno));
    return nullptr;
  }
  if (got == 0) {
    refuse(0, "not a snapshot (the file is empty)");
    return nullptr;
  }
  // A prefix of the magic number is a snapshot cut short.
  const size_t magic_bytes = got < sizeof kMagic ? got : sizeof kMagic;
  if (std::memcmp(header, kMagic, magic_bytes) != 0) {
    refuse(0, "not a snapshot (no magic number)");
    return nullptr;
  }
  if (got >= 16 && get_le32(header + 12) == __builtin_bswap32(kByteOrderMark)) {
    refuse(12, "big-endian snapshot; this library reads little-endian ones");
    return nullptr;
  }
  if (got >= 12 && get_le32(header + 8) != kVersion) {
    refuse(8, "unknown format version %u (this library reads version %u)",
           get_le32(header + 8), kVersion);
    return nullptr;
  }
  if (got < sizeof header) {
    refuse(offset_, "truncated: the file ends inside the header");
    return nullptr;
  }
  if (crc32c_extend(0, header, 32) != get_le32(header + 32)) {
    refuse(32, "the header's checksum does not match");
    return nullptr;
  }
  if (get_le32(header + 12) != kByteOrderMark) {
    refuse(12, "byte order mark 0x%08x is not the little-endian 0x%08x",
           get_le32(header + 12), kByteOrderMark);
    return nullptr;
  }
  const uint32_t file_order = get_le32(header + 16);
  if (file_order < 1 || file_order > static_cast<uint32_t>(kMaxOrder)) {
    refuse(16, "order %u is outside 1 ... %d", file_order, kMaxOrder);
    return nullptr;
  }
  const uint32_t block_entries = get_le32(header + 20);
  if (block_entries < 1 || block_entries > kMaxBlockEntries) {
    refuse(20, "block size %u is outside 1 ... %u entries", block_entries,
           kMaxBlockEntries);
    return nullptr;
  }
  const uint64_t count = get_le64(header + 24);
  const int64_t expected = snapshot_bytes(count, block_entries);
  // A known size settles the count before anything is allocated; a stream
  // finds out as it goes.
  if (expected < 0) {
    refuse(24, "the header's count of %llu entries is more than any file holds",
           static_cast<unsigned long long>(count));
    return nullptr;
  }
  if (size >= 0 && expected > size) {
    refuse(size,
           "truncated: the header's count of %llu entries needs %lld bytes",
           static_cast<unsigned long long>(count),
           static_cast<long long>(expected));
    return nullptr;
  }
  file_crc_ = crc32c_extend(0, header, sizeof header);

  // The entries go from each chunk straight into the leaves, and the leaves'
  // pointers grow with the entries that actually arrive, on a file as on a
  // stream: a file's size is no proof of its entries (a sparse file of
  // terabytes holds none), so it must not size an allocation.
  bptree_internal::BulkBuilder builder(
      order != 0 ? order : static_cast<int>(file_order),
      static_cast<int64_t>(count), /*reserve=*/false);
  const auto total = static_cast<int64_t>(count);
  // No larger than the entries promised, so that a small file takes a small
  // chunk; a stream's promise gets at most kChunkEntries. A block holds no
  // more than the entries still promised, so no chunk read below is larger.
  const int64_t chunk_entries = total < kChunkEntries ? total : kChunkEntries;
  unsigned char *chunk = static_cast<unsigned char *>(checked_malloc(
      static_cast<size_t>(chunk_entries) * kEntryBytes, "bptree_read: chunk"));
  struct ChunkFree {
    unsigned char *p;
    ~ChunkFree() { std::free(p); }
  } chunk_free{chunk};

  int64_t read_entries = 0;
  // The key of entry read_entries - 1, when there is one.
  uint64_t previous = 0;
  for (int64_t block = 0; read_entries < total; ++block) {
    const int64_t remaining = total - read_entries;
    const auto wanted = static_cast<uint32_t>(
        remaining < block_entries ? remaining : block_entries);
    unsigned char block_header[kBlockHeaderBytes];
    const int64_t block_offset = offset_;
    if (!take(block_header, sizeof block_header, "a block's header")) {
      return nullptr;
    }
    const uint32_t length = get_le32(block_header);
    if (length != wanted) {
      refuse(block_offset, "block %lld holds %u entries where %u are expected",
             static_cast<long long>(block), length, wanted);
      return nullptr;
    }
    file_crc_ = crc32c_extend(file_crc_, block_header, sizeof block_header);
    uint32_t block_crc = 0;
    const int64_t first = read_entries;
    // The first key of the block out of order, and the key before it.
    int64_t unordered_at = -1;
    uint64_t unordered_key = 0;
    uint64_t unordered_previous = 0;
    for (uint32_t done = 0; done < length;) {
      const uint32_t n =
          length - done < kChunkEntries ? length - done : kChunkEntries;
      const size_t bytes = static_cast<size_t>(n) * kEntryBytes;
      if (!take(chunk, bytes, "a block's entries")) return nullptr;
      block_crc = crc32c_extend(block_crc, chunk, bytes);
      // Keys ascend within the chunk and from the entry before it, checked
      // while the chunk is in the cache; the fault is reported only once the
      // block's checksum has passed, so that damage reads as damage. The
      // builder takes the entries unchecked and is dropped on a refusal.
      const uint64_t before_chunk = previous;
      uint32_t i = 0;
      if (read_entries == 0) {
        const bptree_internal::BulkBuilder::Room room = builder.room();
        room.keys[0] = previous = get_le64(chunk);
        room.data[0] = get_le64(chunk + 8);
        builder.filled(1);
        i = 1;
      }
      bool unordered = false;
      while (i < n) {
        const bptree_internal::BulkBuilder::Room room = builder.room();
        const uint32_t rest = n - i;
        const int m = static_cast<uint32_t>(room.length) < rest
                          ? room.length
                          : static_cast<int>(rest);
        const unsigned char *entry =
            chunk + static_cast<size_t>(i) * kEntryBytes;
        for (int j = 0; j < m; ++j, entry += kEntryBytes) {
          const uint64_t key = get_le64(entry);
          unordered |= key <= previous;
          previous = key;
          room.keys[j] = key;
          room.data[j] = get_le64(entry + 8);
        }
        builder.filled(m);
        i += static_cast<uint32_t>(m);
      }
      if (unordered && unordered_at < 0) {
        uint32_t j = 0;
        uint64_t before = before_chunk;
        if (read_entries == 0) {
          before = get_le64(chunk);
          j = 1;
        }
        uint64_t key = get_le64(chunk + static_cast<size_t>(j) * kEntryBytes);
        while (key > before) {
          before = key;
          ++j;
          key = get_le64(chunk + static_cast<size_t>(j) * kEntryBytes);
        }
        unordered_at = read_entries + j;
        unordered_key = key;
        unordered_previous = before;
      }
      read_entries += n;
      done += n;
    }
    if (block_crc != get_le32(block_header + 4)) {
      refuse(block_offset + 4, "block %lld's checksum does not match",
             static_cast<long long>(block));
      return nullptr;
    }
    file_crc_ = crc32c_combine(file_crc_, block_crc,
                               static_cast<uint64_t>(length) * kEntryBytes);
    if (unordered_at >= 0) {
      refuse(block_offset + kBlockHeaderBytes +
                 (unordered_at - first) * kEntryBytes,
             "key %llu does not ascend past the key before it, %llu",
             static_cast<unsigned long long>(unordered_key),
             static_cast<unsigned long long>(unordered_previous));
      return nullptr;
    }
  }

  unsigned char trailer[kTrailerBytes];
  const int64_t trailer_offset = offset_;
  if (!take(trailer, sizeof trailer, "the trailer")) return nullptr;
  if (get_le64(trailer) != count) {
    refuse(trailer_offset,
           "the trailer's count of %llu entries disagrees with the header's "
           "%llu",
           static_cast<unsigned long long>(get_le64(trailer)),
           static_cast<unsigned long long>(count));
    return nullptr;
  }
  file_crc_ = crc32c_extend(file_crc_, trailer, 8);
  if (file_crc_ != get_le32(trailer + 8)) {
    refuse(trailer_offset + 8, "the file's checksum does not match");
    return nullptr;
  }
  if (size >= 0 && size > offset_) {
    const int64_t extra = size - offset_;
    refuse(offset_, "%lld %s the trailer", static_cast<long long>(extra),
           extra == 1 ? "byte follows" : "bytes follow");
    return nullptr;
  }
  // Every entry has arrived, and their keys were checked to ascend.
  return builder.finish();
}

}  // namespace

void set_message(char *message, int message_size, const char *format, ...) {
  if (message == nullptr || message_size < 1) return;
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(message, static_cast<size_t>(message_size), format, arguments);
  va_end(arguments);
}

int64_t snapshot_bytes(uint64_t count, uint32_t block_entries) {
  constexpr uint64_t kLimit = uint64_t{1} << 62;
  if (count > kLimit / kEntryBytes) return -1;
  const uint64_t blocks = (count + block_entries - 1) / block_entries;
  return static_cast<int64_t>(kHeaderBytes + blocks * kBlockHeaderBytes +
                              count * kEntryBytes + kTrailerBytes);
}

bool write_snapshot(const BPTreeNode *root, FILE *file, uint32_t block_entries,
                    char *message, int message_size) {
  BPTreeStats stats;
  bptree_stats(root, &stats);
  const int64_t count = stats.entries;
  unsigned char header[kHeaderBytes];
  std::memcpy(header, kMagic, sizeof kMagic);
  put_le32(header + 8, kVersion);
  put_le32(header + 12, kByteOrderMark);
  put_le32(header + 16, static_cast<uint32_t>(root->order));
  put_le32(header + 20, block_entries);
  put_le64(header + 24, static_cast<uint64_t>(count));
  put_le32(header + 32, crc32c_extend(0, header, 32));

  auto *buffer = static_cast<unsigned char *>(checked_malloc(
      static_cast<size_t>(block_entries) * kEntryBytes, "bptree_write: block"));
  BlockWriter writer{file, block_entries, buffer};
  writer.start();
  writer.file_crc = crc32c_extend(0, header, sizeof header);
  writer.put(header, sizeof header);
  writer.add(root);
  writer.flush_block();
  std::free(buffer);

  unsigned char trailer[kTrailerBytes];
  put_le64(trailer, static_cast<uint64_t>(count));
  const uint32_t file_crc = crc32c_extend(writer.file_crc, trailer, 8);
  put_le32(trailer + 8, file_crc);
  writer.put(trailer, sizeof trailer);
  writer.flush();
  if (writer.failed) {
    set_message(message, message_size, "byte %lld: cannot write: %s",
                static_cast<long long>(writer.reached()),
                std::strerror(writer.error));
    errno = writer.error;
    return false;
  }
  set_message(message, message_size, "%s", "");
  return true;
}

BPTreeNode *read_snapshot(FILE *file, const char *name, int64_t size, int order,
                          char *message, int message_size) {
  Reader reader(file, name, message, message_size);
  BPTreeNode *root = reader.read(order, size);
  if (root != nullptr) set_message(message, message_size, "%s", "");
  return root;
}

}  // namespace directory_index::snapshot_internal

bool bptree_write(const BPTreeNode *root, FILE *file, char *message,
                  int message_size) {
  return snapshot_internal::write_snapshot(
      root, file, snapshot_internal::kBlockEntries, message, message_size);
}

BPTreeNode *bptree_read(FILE *file, int order, char *message,
                        int message_size) {
  return snapshot_internal::read_snapshot(file, "stream", -1, order, message,
                                          message_size);
}
