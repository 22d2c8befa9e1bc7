// MD5 as in RFC 1321. The rounds are unrolled and whole blocks are hashed
// straight from the caller's memory.
#include "minignulib/md5.h"

#include <cstring>

namespace {

// n must be 1 to 31, since a shift by 32 is undefined; the steps use 4 to 23.
inline uint32_t rotate_left(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Word i of a block, least significant byte first, at any alignment.
inline uint32_t load_word(const unsigned char* block, int i) {
  const unsigned char* p = block + 4 * i;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  uint32_t word;
  // Copying instead of casting the pointer keeps unaligned input valid.
  std::memcpy(&word, p, sizeof(word));
  return word;
#else
  // Each byte is widened before its shift; as a promoted int, a byte of 0x80 or more shifted by 24
  // would not fit.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
#endif
}

// Writes the low byte first on any host: 0x67452301 becomes 01 23 45 67.
inline void store_word(unsigned char* out, uint32_t word) {
  out[0] = static_cast<unsigned char>(word);
  out[1] = static_cast<unsigned char>(word >> 8);
  out[2] = static_cast<unsigned char>(word >> 16);
  out[3] = static_cast<unsigned char>(word >> 24);
}

// The four auxiliary functions of the RFC, in forms with fewer operations:
// F = (x & y) | (~x & z), G = (x & z) | (y & ~z), H = x ^ y ^ z, I = y ^ (x | ~z).
inline uint32_t f_mix(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
// Selects bitwise by z: where a bit of z is set, y ^ (x ^ y) leaves x, elsewhere y remains.
inline uint32_t g_mix(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t h_mix(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t i_mix(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// Instead of moving values between the four variables, successive steps name them in rotated
// order, so a, d, c and b are updated in turn. The macro expands to two statements and must not be
// the unbraced body of an if or loop.
#define MD5_STEP(mix, a, b, c, d, word, constant, shift) \
  a += mix(b, c, d) + (word) + (constant);               \
  a = rotate_left(a, shift) + b

// Runs the compression over consecutive 64-byte blocks, carrying the state in locals and storing
// it once at the end. Zero blocks leave the state unchanged, and data is then not read.
void transform_blocks(uint32_t state[4], const unsigned char* data, size_t blocks) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (; blocks > 0; --blocks, data += 64) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = load_word(data, i);
    // Kept because each block's result is added to the state it started from.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;

    // Round 1 takes the words in order, with shifts 7, 12, 17 and 22 repeating.
    MD5_STEP(f_mix, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(f_mix, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(f_mix, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(f_mix, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(f_mix, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(f_mix, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(f_mix, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(f_mix, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(f_mix, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(f_mix, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(f_mix, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(f_mix, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(f_mix, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(f_mix, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(f_mix, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(f_mix, b, c, d, a, x[15], 0x49b40821, 22);

    // Round 2 takes word (5i + 1) mod 16 at its step i, counted from 0: 1, 6, 11, then 16 mod 16 =
    // 0.
    MD5_STEP(g_mix, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(g_mix, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(g_mix, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(g_mix, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(g_mix, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(g_mix, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(g_mix, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(g_mix, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(g_mix, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(g_mix, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(g_mix, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(g_mix, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(g_mix, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(g_mix, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(g_mix, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(g_mix, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14, then 17 mod 16 = 1.
    MD5_STEP(h_mix, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(h_mix, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(h_mix, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(h_mix, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(h_mix, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(h_mix, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(h_mix, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(h_mix, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(h_mix, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(h_mix, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(h_mix, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(h_mix, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(h_mix, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(h_mix, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(h_mix, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(h_mix, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Round 4 takes word 7i mod 16: 0, 7, 14, then 21 mod 16 = 5.
    MD5_STEP(i_mix, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(i_mix, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(i_mix, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(i_mix, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(i_mix, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(i_mix, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(i_mix, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(i_mix, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(i_mix, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(i_mix, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(i_mix, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(i_mix, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(i_mix, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(i_mix, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(i_mix, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(i_mix, b, c, d, a, x[9], 0xeb86d391, 21);

    // Additions wrap modulo 2^32 as the algorithm requires; the sums are also the starting state
    // of the next block.
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  state[0] = a;
  state[1] = b;
  state[2] = c;
  state[3] = d;
}

#undef MD5_STEP

}  // namespace

// Must run before the first update of each message. The buffer needs no clearing, because a zero
// count marks it as empty.
void md5_init(md5_context* context) {
  context->count[0] = context->count[1] = 0;
  context->state[0] = 0x67452301;
  context->state[1] = 0xefcdab89;
  context->state[2] = 0x98badcfe;
  context->state[3] = 0x10325476;
}

// Changes the state only. The bit count and the buffer stay as they were, so a block fed this way
// is not part of the length that md5_final() appends.
void md5_transform(md5_context* context, const unsigned char* block) {
  transform_blocks(context->state, block, 1);
}

// Tops up a partial block first, then hashes whole blocks directly from the input, and keeps the
// remaining 0 to 63 bytes for the next call.
void md5_update(md5_context* context, const void* data, int32_t length) {
  if (length <= 0) return;
  const unsigned char* input = static_cast<const unsigned char*>(data);
  size_t remaining = static_cast<size_t>(length);
  // Bytes waiting in the buffer, derived from the bit count before it is raised: after 70 bytes
  // the count is 560, 560 >> 3 is 70, and 70 & 63 gives 6.
  size_t buffered = (context->count[0] >> 3) & 63;

  uint32_t bits = static_cast<uint32_t>(remaining) << 3;
  context->count[0] += bits;
  // An unsigned sum smaller than its addend has wrapped, so one is carried into the high word.
  if (context->count[0] < bits) ++context->count[1];
  // Adds the bits that the shift by 3 pushed out of 32 bits: 2^29 bytes give bits = 0 and 1 here.
  context->count[1] += static_cast<uint32_t>(remaining >> 29);

  if (buffered != 0) {
    size_t room = 64 - buffered;
    // The block is still incomplete, so nothing is hashed yet. With 60 bytes buffered, room is 4:
    // 3 new bytes end here, while 10 complete the block and leave 6.
    if (remaining < room) {
      std::memcpy(context->buffer + buffered, input, remaining);
      return;
    }
    std::memcpy(context->buffer + buffered, input, room);
    transform_blocks(context->state, context->buffer, 1);
    input += room;
    remaining -= room;
  }
  // The buffer is empty at this point, so blocks can be read from the input without breaking the
  // byte order of the message.
  transform_blocks(context->state, input, remaining / 64);
  input += remaining & ~static_cast<size_t>(63);
  remaining &= 63;
  if (remaining != 0) std::memcpy(context->buffer, input, remaining);
}

void md5_final(md5_context* context, unsigned char digest[16]) {
  unsigned char length_bytes[8];
  // The length must be saved before the padding is fed, because md5_update() counts the padding
  // too.
  store_word(length_bytes, context->count[0]);
  store_word(length_bytes + 4, context->count[1]);

  static const unsigned char kPadding[64] = {0x80};
  uint32_t buffered = (context->count[0] >> 3) & 63;
  // Gives 1 to 64 bytes, so that the message ends 8 bytes short of a block. With 3 buffered it is
  // 52 + 1 = 53, reaching 56; with 56 buffered it is 63 + 1 = 64, reaching 120, which is 56 in the
  // next block.
  uint32_t pad_length = ((55 - buffered) & 63) + 1;
  md5_update(context, kPadding, static_cast<int32_t>(pad_length));
  // These 8 bytes complete the last block, so this call compresses it and the state is final
  // afterwards.
  md5_update(context, length_bytes, 8);

  for (int i = 0; i < 4; ++i) store_word(digest + 4 * i, context->state[i]);
}
