// CRC-32C, by the table or by the SSE4.2 instruction, and the choice between
// them, made once per process as the node search makes its own.
#include <array>
#include <atomic>
#include <cstring>

#include "snapshot_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace directory_index::snapshot_internal {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78;  // reflected

// kTables[0] is the byte-at-a-time table; kTables[j][b] is the CRC of byte b
// followed by j zero bytes, so that eight table lookups advance the CRC by
// eight bytes at once (slicing by eight).
using Tables = std::array<std::array<uint32_t, 256>, 8>;

constexpr Tables make_tables() {
  Tables tables{};
  for (uint32_t byte = 0; byte < 256; ++byte) {
    uint32_t crc = byte;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1) != 0 ? (crc >> 1) ^ kPolynomial : crc >> 1;
    }
    tables[0][byte] = crc;
  }
  for (size_t j = 1; j < 8; ++j) {
    for (size_t byte = 0; byte < 256; ++byte) {
      const uint32_t previous = tables[j - 1][byte];
      tables[j][byte] = (previous >> 8) ^ tables[0][previous & 0xFF];
    }
  }
  return tables;
}

constexpr Tables kTables = make_tables();

// ---- Combination: polynomials over GF(2), reflected, so that bit 31 holds
// x^0. Extending a CRC by n zero bytes multiplies it by x^(8n) mod P.

// a * b mod P.
constexpr uint32_t multiply(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (uint32_t m = uint32_t{1} << 31; m != 0; m >>= 1) {
    if ((a & m) != 0) product ^= b;
    b = (b & 1) != 0 ? (b >> 1) ^ kPolynomial : b >> 1;
  }
  return product;
}

// x^(2^k) mod P for k = 0 ... 63.
constexpr std::array<uint32_t, 64> make_powers() {
  std::array<uint32_t, 64> powers{};
  uint32_t p = uint32_t{1} << 30;  // x^1
  for (uint32_t &power : powers) {
    power = p;
    p = multiply(p, p);
  }
  return powers;
}

constexpr std::array<uint32_t, 64> kPowers = make_powers();

// x^(8 * bytes) mod P.
uint32_t shift_of(uint64_t bytes) {
  uint32_t p = uint32_t{1} << 31;  // x^0
  for (int k = 3; bytes != 0 && k < 64; bytes >>= 1, ++k) {
    if ((bytes & 1) != 0) p = multiply(kPowers[static_cast<size_t>(k)], p);
  }
  return p;
}

#if defined(__x86_64__)
#define SNAPSHOT_SSE42 __attribute__((target("sse4.2")))

SNAPSHOT_SSE42 uint32_t extend_sse42(uint32_t crc, const unsigned char *p,
                                     size_t length) {
  uint64_t state = ~crc;
  // Three streams of 8-byte words run side by side, as the instruction's
  // latency is three times its throughput; their states join by
  // combination. Below kStripe bytes one stream does it all.
  constexpr size_t kLane = 4096;
  constexpr size_t kStripe = 3 * kLane;
  static const uint32_t kLaneShift = shift_of(kLane);
  while (length >= kStripe) {
    uint64_t a = state;
    uint64_t b = 0;
    uint64_t c = 0;
    for (size_t i = 0; i < kLane; i += 8) {
      uint64_t wa;
      uint64_t wb;
      uint64_t wc;
      std::memcpy(&wa, p + i, 8);
      std::memcpy(&wb, p + kLane + i, 8);
      std::memcpy(&wc, p + 2 * kLane + i, 8);
      a = _mm_crc32_u64(a, wa);
      b = _mm_crc32_u64(b, wb);
      c = _mm_crc32_u64(c, wc);
    }
    // Raw states (no conditioning) combine by the shift alone.
    state =
        multiply(kLaneShift, multiply(kLaneShift, static_cast<uint32_t>(a)) ^
                                 static_cast<uint32_t>(b)) ^
        static_cast<uint32_t>(c);
    p += kStripe;
    length -= kStripe;
  }
  for (; length >= 8; p += 8, length -= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    state = _mm_crc32_u64(state, word);
  }
  auto narrow = static_cast<uint32_t>(state);
  for (; length > 0; ++p, --length) narrow = _mm_crc32_u8(narrow, *p);
  return ~narrow;
}
#endif

using Kernel = uint32_t (*)(uint32_t, const void *, size_t);

uint32_t choose_then_extend(uint32_t crc, const void *bytes, size_t length);

// The kernel in use, which starts as the one that chooses. Relaxed: two
// threads that choose at once choose the same.
std::atomic<Kernel> active_kernel{choose_then_extend};

Kernel best_kernel() {
#if defined(__x86_64__)
  if (crc32c_sse42_supported()) return crc32c_extend_sse42;
#endif
  return crc32c_extend_table;
}

uint32_t choose_then_extend(uint32_t crc, const void *bytes, size_t length) {
  const Kernel kernel = best_kernel();
  active_kernel.store(kernel, std::memory_order_relaxed);
  return kernel(crc, bytes, length);
}

}  // namespace

uint32_t crc32c_extend_table(uint32_t crc, const void *bytes, size_t length) {
  const auto *p = static_cast<const unsigned char *>(bytes);
  crc = ~crc;
  for (; length >= 8; p += 8, length -= 8) {
    // The low four bytes meet the CRC; the high four only shift in.
    const uint32_t low =
        crc ^
        (static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
    crc = kTables[7][low & 0xFF] ^ kTables[6][(low >> 8) & 0xFF] ^
          kTables[5][(low >> 16) & 0xFF] ^ kTables[4][low >> 24] ^
          kTables[3][p[4]] ^ kTables[2][p[5]] ^ kTables[1][p[6]] ^
          kTables[0][p[7]];
  }
  for (; length > 0; ++p, --length) {
    crc = kTables[0][(crc ^ *p) & 0xFF] ^ (crc >> 8);
  }
  return ~crc;
}

uint32_t crc32c_extend_sse42(uint32_t crc, const void *bytes, size_t length) {
#if defined(__x86_64__)
  return extend_sse42(crc, static_cast<const unsigned char *>(bytes), length);
#else
  return crc32c_extend_table(crc, bytes, length);
#endif
}

bool crc32c_sse42_supported() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}

const char *crc32c_kernel_name() {
  return best_kernel() == crc32c_extend_table ? "table" : "sse4.2";
}

uint32_t crc32c_extend(uint32_t crc, const void *bytes, size_t length) {
  return active_kernel.load(std::memory_order_relaxed)(crc, bytes, length);
}

uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t length_b) {
  return multiply(shift_of(length_b), crc_a) ^ crc_b;
}

}  // namespace directory_index::snapshot_internal
